#!/usr/bin/perl
# Writes the manual page of a receiver tool from its own --help text, so that the page cannot
# drift from the program.
#
#   help_to_man.pl --name=DESCRIPTION --source=FOOTER --output=PAGE PROGRAM [RUNNER...]
#
# PROGRAM is run as "RUNNER... PROGRAM --help" (RUNNER: an emulator in a cross build). The
# help texts share one layout, which is read here:
#   - "Usage: PROGRAM ARGS", continued on indented lines up to the first blank line: SYNOPSIS;
#   - blank lines between paragraphs; "Options:" on a line of its own starts OPTIONS;
#   - an option line "  -x ARG    description", its description going on at the column it
#     started in; below that column, a list of its own: lines indented further ("tag  text",
#     or a tag alone with its text indented further still on the lines after it), or lines at
#     that column of the form "word: text";
#   - a line ending in ':' followed by indented lines: a heading and lines kept as written.
# The footer holds FOOTER (the suite and its version); the date is SOURCE_DATE_EPOCH's month
# where set, for reproducible pages.
use strict;
use warnings;
use POSIX qw(strftime);

my ($name, $source, $output);
my @command;
for my $arg (@ARGV) {
  if ($arg =~ /^--name=(.*)$/s) { $name = $1; }
  elsif ($arg =~ /^--source=(.*)$/s) { $source = $1; }
  elsif ($arg =~ /^--output=(.*)$/s) { $output = $1; }
  else { push @command, $arg; }
}
die "usage: $0 --name=TEXT --source=TEXT --output=PAGE PROGRAM [RUNNER...]\n"
  unless defined $name && defined $source && defined $output && @command;
my ($program_path, @runner) = @command;

open(my $help_pipe, '-|', @runner, $program_path, '--help') or die "cannot run $program_path: $!\n";
my @lines = map { s/\s+$//r } <$help_pipe>;
close($help_pipe) or die "$program_path --help failed\n";

# Text for troff: backslashes, minus signs and a leading control character made literal.
sub esc {
  my ($t) = @_;
  $t =~ s/\\/\\e/g;
  $t =~ s/-/\\-/g;
  $t =~ s/^([.'])/\\&$1/;
  # Long words (JSON, lists of values) may break after a comma or bar.
  $t =~ s/(\S{30,})/$1 =~ s{([,|])}{$1\\:}gr/ge;
  return $t;
}

# A list item at the description's own column: "cf32: text".
my $word_item = qr/^[a-z0-9]+: \s*\S/;

sub indent_of { return length(($_[0] =~ /^( *)/)[0]); }

# An option's name bold, its argument italic: "-d DEV" -> \fB\-d\fR \fIDEV\fR.
sub option_tag {
  my @words = split / /, $_[0];
  return join ' ', map { /^-/ ? '\fB' . esc($_) . '\fR' : '\fI' . esc($_) . '\fR' } @words;
}

# A list below an option: items from `lines` ([indent, text] pairs), each at `base` indent
# starting an item; deeper lines continue the item's text.
sub render_list {
  my ($base, @items_lines) = @_;
  my $out = ".RS\n.PD 0\n";
  while (@items_lines) {
    my ($indent, $text) = @{ shift @items_lines };
    my ($tag, $rest);
    if ($text =~ /^(\S+)  +(\S.*)$/ || $text =~ /^([a-z0-9]+:) +(\S.*)$/) {
      ($tag, $rest) = ($1, $2);
    } else {
      ($tag, $rest) = ($text, '');
    }
    my @body = $rest eq '' ? () : ($rest);
    while (@items_lines && $items_lines[0][0] > $base) {
      push @body, $items_lines[0][1];
      shift @items_lines;
    }
    $out .= ".TP\n" . esc($tag) . "\n" . join('', map { esc($_) . "\n" } @body);
  }
  return $out . ".PD\n.RE\n";
}

# An option's description: lines at `column` are running text, except "word: text" items;
# deeper lines and such items form lists.
sub render_description {
  my ($column, @desc) = @_;
  my $out = '';
  my $after_list = 0;
  while (@desc) {
    my ($indent, $text) = @{ $desc[0] };
    my $item_here = $indent == $column && $text =~ $word_item;
    if ($indent > $column || $item_here) {
      my $base = $indent;
      my @list;
      while (@desc && ($desc[0][0] > $column ||
                       ($item_here && $desc[0][0] == $column && $desc[0][1] =~ $word_item))) {
        push @list, shift @desc;
      }
      $out .= render_list($base, @list);
      $after_list = 1;
      next;
    }
    $out .= ".IP\n" if $after_list;
    $after_list = 0;
    while (@desc && $desc[0][0] == $column && $desc[0][1] !~ $word_item) {
      $out .= esc((shift @desc)->[1]) . "\n";
    }
  }
  return $out;
}

# Paragraphs: runs of lines between blank lines.
my @paragraphs;
my @current;
for my $line (@lines) {
  if ($line eq '') {
    push @paragraphs, [@current] if @current;
    @current = ();
  } else {
    push @current, $line;
  }
}
push @paragraphs, [@current] if @current;

my $usage = shift @paragraphs;
die "$program_path --help does not begin with 'Usage: '\n"
  unless $usage->[0] =~ /^Usage: (\S+) *(.*)$/;
my ($program, @synopsis) = ($1, $2);
push @synopsis, map { s/^ +//r } @{$usage}[1 .. $#$usage];

my $date = strftime('%B %Y', gmtime($ENV{SOURCE_DATE_EPOCH} // time));
my $page = '';
$page .= ".\\\" Made by packaging/man/help_to_man.pl from $program --help: edit the program,\n"
  . ".\\\" not this page.\n";
$page .= '.TH ' . uc($program) . " 1 \"$date\" \"$source\" \"User Commands\"\n";
# Left-aligned and unhyphenated: the texts are full of option values (HZ_OFFSET, tone:100000)
# that must read as written.
$page .= ".ad l\n.nh\n";
$page .= ".SH NAME\n" . esc($program) . ' \- ' . esc($name) . "\n";
$page .= ".SH SYNOPSIS\n.B " . esc($program) . "\n" . join('', map { esc($_) . "\n" } @synopsis);
$page .= ".SH DESCRIPTION\n";

my $first = 1;
for my $para (@paragraphs) {
  my @p = @$para;
  if ($p[0] eq 'Options:') {
    $page .= ".SH OPTIONS\n";
    $first = 1;
    shift @p;
    next unless @p;
  }
  if ($p[0] =~ /^ {1,4}-/) {
    # Options: each line at a small indent beginning with '-' starts one.
    while (@p) {
      my $line = shift @p;
      my ($tag, $text, $column);
      if ($line =~ /^( +)(-\S*(?: \S+)*?)(?:  +(\S.*))?$/) {
        ($tag, $text) = ($2, $3);
        $column = defined $text ? length($line) - length($text) : undef;
      } else {
        die "$program_path --help: cannot read the option line '$line'\n";
      }
      my @desc;
      push @desc, [$column, $text] if defined $text;
      while (@p && $p[0] !~ /^ {1,4}-/) {
        my $next = shift @p;
        $column //= indent_of($next);
        push @desc, [indent_of($next), $next =~ s/^ +//r];
      }
      $page .= ".TP\n" . option_tag($tag) . "\n" . render_description($column // 0, @desc);
    }
    $first = 0;
    next;
  }
  $page .= ".PP\n" unless $first;
  $first = 0;
  if (@p > 1 && $p[0] =~ /:$/ && indent_of($p[1]) > 0) {
    # A heading and its lines, each line that follows a full stop, colon or semicolon (or
    # "...") beginning a line of its own.
    $page .= esc(shift @p) . "\n.RS\n";
    for my $i (0 .. $#p) {
      $page .= ".br\n" if $i > 0 && $p[$i - 1] =~ /[.:;]$/;
      $page .= esc($p[$i] =~ s/^ +//r) . "\n";
    }
    $page .= ".RE\n";
    next;
  }
  $page .= join('', map { esc(s/^ +//r) . "\n" } @p);
}

open(my $out, '>', "$output.tmp") or die "cannot write $output.tmp: $!\n";
print $out $page;
close($out) or die "cannot write $output.tmp: $!\n";
rename("$output.tmp", $output) or die "cannot write $output: $!\n";
