# Shell helpers for the SoapySDR checks that run programs under norva-emu (sourced).

# wait_for_text FILE PATTERN SECONDS [PID]: returns once FILE holds a line matching PATTERN;
# fails after SECONDS, or as soon as process PID (when given) has ended without it.
wait_for_text() {
  local file=$1 pattern=$2 seconds=$3 pid=${4:-}
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then
      grep -qE "$pattern" "$file" 2>/dev/null && return 0
      echo "process $pid ended before printing /$pattern/" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "no /$pattern/ in $file within $seconds s" >&2
  return 1
}

# expect FILE PATTERN: fails with the file's text unless a line matches PATTERN.
expect() {
  if ! grep -qE "$2" "$1"; then
    echo "expected /$2/ in:" >&2
    cat "$1" >&2
    return 1
  fi
}
