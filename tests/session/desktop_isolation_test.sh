#!/bin/sh
# Inside the test session the desktop's programs are stand-ins, and the associations that an
# opener reads lead to the recording one: opening documents and links starts nothing of the
# machine's own, and leaves nothing running.
set -eu
[ -n "${LUMOVA_TEST_SESSION:-}" ] || { echo "run me inside scripts/test-session" >&2; exit 1; }
work=$(mktemp -d /tmp/lumova-isolation.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Processes started by the openers below carry this marker, and so do their descendants, even
# those that detach.
marked() {
    for f in /proc/[0-9]*/environ; do
        tr '\0' '\n' 2>/dev/null <"$f" | grep -qxF "LUMOVA_ISOLATION_CHECK=$work" && echo "${f#/proc/}"
    done | sed 's,/environ,,'
}

# A desktop program nobody set up: it fails, says so, and is noted for the session's report.
if LUMOVA_SESSION_UNEXPECTED="$work/unexpected" LUMOVA_RECORDER_LOG= xdg-open https://example.org/ \
    2>"$work/stderr"; then
    fail "the stand-in xdg-open succeeded without a recorder"
fi
grep -qxF "xdg-open 'https://example.org/'" "$work/unexpected" || fail "the call was not noted"
grep -q "unexpected call" "$work/stderr" || fail "the call was not reported"
[ "$(command -v gio)" != /usr/bin/gio ] || fail "gio is the machine's own"

# The machine's real opener, as a test that needs one sets it up: every kind of document and
# link reaches the recording stand-in.
printf 'Bonjour\n' >"$work/lettre.txt"
printf '%%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%%%EOF\n' >"$work/devis.pdf"
(cd "$work" && printf 'application/vnd.oasis.opendocument.text' >mimetype &&
    zip -q -X -0 rapport.odt mimetype && rm mimetype)
targets="$work/lettre.txt $work/devis.pdf $work/rapport.odt https://example.org/ mailto:marie@example.org"
for t in $targets; do
    env LUMOVA_ISOLATION_CHECK="$work" LUMOVA_RECORDER_LOG="$work/opened" /usr/bin/xdg-open "$t" \
        || fail "xdg-open $t: exit $?"
done
for _ in $(seq 1 600); do
    [ "$(grep -c '^call recording-opener$' "$work/opened" 2>/dev/null)" = 5 ] && break
    sleep 0.05
done
for t in $targets; do
    grep -qxF "arg $t" "$work/opened" || grep -qxF "arg file://$t" "$work/opened" ||
        fail "$t did not reach the recording opener: $(cat "$work/opened" 2>/dev/null)"
done
left=""
for _ in $(seq 1 600); do
    left=$(marked)
    [ -z "$left" ] && break
    sleep 0.05
done
[ -z "$left" ] || fail "still running after the openers: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
echo "ok"
