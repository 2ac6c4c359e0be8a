#!/usr/bin/env bash
# Fails when a static archive of the library exports a name an application could also define:
# every symbol it defines with outside linkage must carry the library's prefix (WF, wf_,
# Wrenfeather), sit in its namespace (wrenfeather, with the ports in wrenfeather::platform), or
# belong to the standard library or a third-party header library. Prints the offending names,
# demangled.
#
#   scripts/check-symbols.sh path/to/libwrenfeather.a
set -euo pipefail
archive=${1:?usage: check-symbols.sh ARCHIVE}
[ -f "$archive" ] || { echo "check-symbols: no archive at $archive" >&2; exit 1; }

# Exported names of the library that carry no prefix by design.
allowed_plain='^(VIEWPORT_META_TAG)$'

offending=$(
  nm --defined-only "$archive" 2>/dev/null |
    awk 'NF == 3 && $2 ~ /^[A-Zu]$/ { print $3 }' | sort -u |
    perl -ne '
      chomp; my $s = $_;
      next if $s =~ /^(DW\.ref\.|__|\.)/;           # compiler and runtime helpers
      my $name;
      if ($s !~ /^_Z/) { $name = $s; }               # C names and global variables
      else {
        my $m = substr($s, 2);
        1 while $m =~ s/^(TV|TI|TS|TH|TW|GV|Z)//;    # vtables, type info, guards, local statics
        if ($m =~ s/^N[rVKRO]*//) {
          next if $m =~ /^S/;                        # std:: and its abbreviations
        }
        next unless $m =~ /^(\d+)/;                  # operators and std:: at global scope
        $name = substr($m, length($1), $1);
      }
      next if $name =~ /^(WF|wf_|Wrenfeather)/;
      next if $name =~ /^(wrenfeather|nlohmann|utf8|__gnu_cxx|__cxxabiv1)$/;
      next if $name =~ /'"$allowed_plain"'/;
      print "$s\n";
    '
)

if [ -n "$offending" ]; then
  echo "check-symbols: $archive exports names without the library's prefix or namespace:" >&2
  c++filt <<<"$offending" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-symbols: every exported name of $(basename "$archive") is the library's own"
