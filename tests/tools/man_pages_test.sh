#!/bin/bash
# The programs' manual pages as man shows them on an 80-column terminal: groff warns of
# nothing; SYNOPSIS holds the whole usage of the program's --help (every line of it, nothing
# of it left in DESCRIPTION); lists inside an option (norva-rx's sample formats, norva-emu's
# signals) put each item at the start of a line; the footer holds the suite's version, the date
# and the page's name, apart.
#
#   man_pages_test.sh MAN_DIR VERSION [--page NAME]... [--tool PROGRAM_PATH]... [-- RUNNER...]
# --page: a hand-written page (footer and warnings only); --tool: a program whose page is made
# from its --help; RUNNER runs the programs (an emulator in a cross build).
set -u
man_dir=$1
version=$2
shift 2
pages=()
tools=()
while [ $# -gt 0 ]; do
  case $1 in
    --page) pages+=("$2"); shift 2 ;;
    --tool) tools+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
runner=("$@")
failures=0

fail() {
  echo "FAIL $1: $2" >&2
  failures=$((failures + 1))
}

# render NAME: the page as man shows it, into $text; groff's complaints fail the page.
render() {
  local err
  err=$(mktemp)
  text=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$man_dir/$1.1" 2>"$err")
  [ -s "$err" ] && fail "$1" "man -l complains: $(cat "$err")"
  rm -f "$err"
}

check_footer() {
  local name=$1 upper footer
  upper=$(tr '[:lower:]' '[:upper:]' <<<"$name")
  footer=$(grep -v '^ *$' <<<"$text" | tail -n 1)
  if ! grep -Eq "^norva-suite ${version//./\\.} {2,}([A-Z][a-z]+ [0-9]{4} {2,})?${upper}\(1\)$" \
      <<<"$footer"; then
    fail "$name" "footer '$footer'"
  fi
}

# starts_lines NAME ITEM...: each item begins a line of the page.
starts_lines() {
  local name=$1 item
  shift
  for item in "$@"; do
    awk -v item="$item" '{ sub(/^ +/, "") } $0 == item || index($0, item " ") == 1 { found = 1 }
                         END { exit !found }' <<<"$text" ||
      fail "$name" "'$item' does not begin a line"
  done
}

for name in "${pages[@]}"; do
  render "$name"
  check_footer "$name"
done

for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  render "$name"
  check_footer "$name"
  # The usage paragraph of --help without "Usage: ", and SYNOPSIS up to the next heading,
  # compared without their white space (the page wraps where it likes).
  usage=$("${runner[@]}" "$tool" --help | sed -n '1,/^$/p' | sed '1s/^Usage: //' | tr -d ' \n')
  synopsis=$(sed -n '/^SYNOPSIS$/,/^[A-Z]/p' <<<"$text" | sed '1d;$d' | tr -d ' \n')
  if [ -z "$usage" ] || [ "$usage" != "$synopsis" ]; then
    fail "$name" "SYNOPSIS '$synopsis' is not the usage '$usage'"
  fi
  case $name in
    norva-rx) starts_lines "$name" "cf32:" "cs16:" "wav:" ;;
    norva-emu)
      starts_lines "$name" "tone:HZ_OFFSET" "ook:HZ_OFFSET" "noise" "silence" \
        "tones:RF@DBFS,RF@DBFS,..." ;;
  esac
done

[ "${#tools[@]}" -gt 0 ] || fail "setup" "no program given"
exit $((failures > 0))
