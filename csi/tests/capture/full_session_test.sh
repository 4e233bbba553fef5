#!/usr/bin/env bash
# Capture client on the simulated driver -> capture file -> lorrel decode,
# once over UDP and once through the sysfs-like file.
# Usage: full_session_test.sh CAPTURE_SIM LORREL WORKDIR
set -euo pipefail
capture=$1
lorrel=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (at most 30 s) until FILE holds a line matching the extended regex.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 300); do
    grep -Eq "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line matching '$pattern' in $file: $(cat "$file")"
}
ready='capturing from [0-9]+ station\(s\) on '
device_back="qdv-sim: generated [0-9]* records; power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0"

# Command line: help and refused values.
"$capture" --help > help.out 2>&1 || fail "--help exited with $?"
grep -q '^Usage: .* \[options\]$' help.out || fail "--help has no usage line"
grep -q -- '--station SPEC' help.out || fail "--help does not explain --station"
"$capture" --version 2>/dev/null | grep -Eqx 'csi_capture [0-9]+(\.[0-9]+)+' || fail "--version does not print the version"
status=0
"$capture" -s "02:00:00:00:00:01;36x" > bad.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a bad station gave status $status"
grep -qx "$capture: bad value for -s: 02:00:00:00:00:01;36x" bad.out || fail "no message for a bad station"
refused=("-s 02:00:00:00:00:100" "-s -2:00:00:00:00:01" "-s 0x2:00:00:00:00:01" "-s 02:00:00:00:00:01x"
         "-s 02:00:00:00:00:01:02" "-s 02:00::00:00:00:01" "-b 30" "-p 0" "-p 65536" "-a 999.1.1.1" "-a localhost" "-t -1" "-c x"
         "-m 0")
for args in "${refused[@]}"; do
  status=0
  # shellcheck disable=SC2086
  "$capture" -s 02:00:00:00:00:01 $args > bad.out 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$args' gave status $status"
  grep -qx "$capture: bad value for ${args% *}: ${args#* }" bad.out || fail "no message for '$args'"
done

# Trigger mode 0 would remove the stations and capture nothing.
"$capture" -s 02:00:00:00:00:01 -m 0 > bad.out 2>&1 || true
grep -qx "$capture: trigger mode 0 removes a station and captures nothing; 1 triggers actively" bad.out ||
  fail "-m 0: no reason given"
# No station: nothing would ever arrive.
status=0
"$capture" -t 1 > bad.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no station gave status $status"
grep -qx "$capture: no station to capture: add --station MAC (for example --station 02:00:00:00:00:01)" bad.out ||
  fail "no station: no message"

status=0
"$capture" -s "02:00:00:00:00:01;36;qos,bogus" > bad.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown frame name gave status $status"
grep -qx "$capture: bad value for -s: 02:00:00:00:00:01;36;qos,bogus" bad.out || fail "no message for an unknown frame name"

port=$(( 30000 + ($$ % 20000) ))

# A station the library refuses to trigger (period below 2 ms) ends the run
# with a failure, and the device is still put back.
status=0
"$capture" -p "$port" -o refused.bin -t 5 -s "02:00:00:00:00:01;36;qos;1" > refused.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a refused trigger gave status $status"
grep -qx "$capture: triggering CSI failed for 02:00:00:00:00:01 (-2)" refused.out || fail "no message for a refused trigger"
grep -qx "qdv-sim: generated 0 records; power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0" refused.out ||
  fail "refused trigger: device not put back"
stations=(-s "02:00:00:00:00:01;36/80,149;qos,data;10" -s "02:00:00:00:00:02;;;20;0")

# Runs the capture client for one second (or until Ctrl-C with "interrupt").
capture_run() {
  local name=$1; shift
  if [ "$1" = interrupt ]; then
    shift
    "$capture" "$@" -b 20,80 -o "$name.bin" "${stations[@]}" > "$name.out" 2>&1 &
    local pid=$!
    wait_for_line "$name.out" "$ready"
    sleep 1
    kill -INT "$pid"
    wait "$pid" || fail "$name: capture client exited with $? after Ctrl-C"
  else
    "$capture" "$@" -b 20,80 -o "$name.bin" -t 1 "${stations[@]}" > "$name.out" 2>&1 ||
      fail "$name: capture client exited with $?"
  fi
}

run_case() {
  local name=$1; shift
  capture_run "$name" "$@"
  local captured
  captured=$(sed -n "s/^captured \([0-9]*\) records, [0-9]* bytes into '$name.bin'\$/\1/p" "$name.out")
  [ -n "$captured" ] || fail "$name: no summary line"
  [ "$captured" -gt 20 ] || fail "$name: only $captured records"
  grep -qx "qdv-sim: generated $captured records; power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0" "$name.out" ||
    fail "$name: device not put back or records lost: $(grep qdv-sim "$name.out")"
  [ "$(stat -c %s "$name.bin")" -gt 0 ] || fail "$name: empty capture file"

  "$lorrel" "$name.bin" > "$name.lorrel" 2>&1 || fail "$name: lorrel exited with $?"
  local decoded
  decoded=$(grep -c '^csi_main_decoder_rx_callback-[0-9]*:get a packet \[\|get a packet \[' "$name.lorrel" || true)
  [ "$decoded" -eq "$captured" ] || fail "$name: lorrel decoded $decoded of $captured records"
  grep -q 'missing=\|duplicate packet' "$name.lorrel" && fail "$name: lorrel reports loss or duplicates"
  for mac in 020000000001 020000000002; do
    [ -d "temp/$name.bin/$mac" ] || fail "$name: no per-station folder for $mac"
    [ -f "temp/$name.bin/$mac-time.sh" ] || fail "$name: no timing script for $mac"
  done
  echo "$name: $captured records captured and decoded"
}

# A session that cannot start leaves an existing capture file alone and
# creates no new one.
echo precious > keep.bin
status=0
"$capture" -p "$port" -b 320 -t 1 -s 02:00:00:00:00:01 -o keep.bin > keep.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failed start gave status $status"
[ "$(cat keep.bin)" = precious ] || fail "a failed start emptied the capture file"
status=0
"$capture" -p "$port" -b 320 -t 1 -s 02:00:00:00:00:01 -o new.bin > keep.out 2>&1 || status=$?
[ "$status" -eq 1 ] && [ ! -e new.bin ] || fail "a failed start left new.bin behind (status $status)"

# --count keeps exactly that many records, even when more are on their way.
"$capture" -p "$port" -o count.bin -c 5 -t 10 -s "02:00:00:00:00:01;;;2" -s "02:00:00:00:00:02;;;2" > count.out 2>&1 ||
  fail "count: capture client exited with $?"
grep -qx "captured 5 records, [0-9]* bytes into 'count.bin'" count.out || fail "count: $(grep '^captured' count.out)"
"$lorrel" count.bin > count.lorrel 2>&1 || fail "count: lorrel exited with $?"
[ "$(grep -c 'get a packet \[' count.lorrel)" -eq 5 ] || fail "count: capture file does not hold 5 records"

# SIGTERM ends the capture like Ctrl-C: the device is put back.
"$capture" -p "$port" -o term.bin "${stations[@]}" > term.out 2>&1 &
pid=$!
wait_for_line term.out "$ready"
kill -TERM "$pid"
wait "$pid" || fail "term: capture client exited with $? after SIGTERM"
grep -q "^qdv-sim: generated [0-9]* records; power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0\$" term.out ||
  fail "term: device not put back"

run_case udp -r socket -p "$port"
run_case ctrl_c interrupt -r socket -p "$port"
QDV_SIM_SYSFS="$work/csi_sysfs" run_case sysfs -r sysfs -f "$work/csi_sysfs"

# A port that another program holds: refused before the device is touched.
"$capture" -p "$port" -o holder.bin "${stations[@]}" > holder.out 2>&1 &
holder=$!
wait_for_line holder.out "$ready"
status=0
"$capture" -p "$port" -o busy.bin -t 1 "${stations[@]}" > busy.out 2>&1 || status=$?
kill -INT "$holder"
wait "$holder" || fail "port holder exited with $?"
[ "$status" -eq 1 ] || fail "a port in use gave status $status"
grep -qx "$capture: UDP port $port is already in use; choose another with --port" busy.out || fail "port in use: no message"
grep -q 'FW Version' busy.out && fail "port in use: the device was brought up"
[ ! -e busy.bin ] || fail "port in use: busy.bin left behind"

# An interface the driver does not know: one line saying which and how to choose.
status=0
"$capture" -i wlan9 -p "$port" -o wrong.bin -t 1 "${stations[@]}" > wrong.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a wrong interface gave status $status"
grep -Eqx "$capture: interface 'wlan9' does not answer as the Wi-Fi device; choose it with --interface NAME \(interfaces here: .+\)" wrong.out ||
  fail "wrong interface: no message: $(cat wrong.out)"
[ "$(grep -c 'IOCTL fail' wrong.out)" -eq 1 ] || fail "wrong interface: $(grep -c 'IOCTL fail' wrong.out) ioctl warnings"

# Ctrl-C during the bring-up (slowed down here): the run still unwinds and
# puts the device back.
QDV_SIM_IOCTL_DELAY_MS=100 "$capture" -p "$port" -o early.bin "${stations[@]}" > early.out 2>&1 &
pid=$!
wait_for_line early.out "bringing up wlan0"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || fail "Ctrl-C during bring-up gave status $status: $(cat early.out)"
grep -qx "$device_back" early.out || fail "Ctrl-C during bring-up: device not put back: $(cat early.out)"
grep -qx "$capture: no record arrived; check that the stations are associated and in range" early.out ||
  fail "Ctrl-C during bring-up: no message"

# A capture that receives nothing (passive trigger mode: the simulated
# firmware sends nothing) is no success.
status=0
"$capture" -p "$port" -m 16 -o empty.bin -t 0.5 "${stations[@]}" > empty.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "an empty capture gave status $status"
grep -qx "$capture: no record arrived; check that the stations are associated and in range" empty.out ||
  fail "empty capture: no message"

# A write that fails is reported with its reason and fails the run.
status=0
"$capture" -p "$port" -o /dev/full -t 1 "${stations[@]}" > full.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a full disk gave status $status"
grep -qx "$capture: writing '/dev/full' failed: No space left on device" full.out || fail "full disk: $(grep -v '^\[' full.out)"
grep -qx "$device_back" full.out || fail "full disk: device not put back"

# --out -: the records on standard output, every message on standard error.
"$capture" -p "$port" -o - -t 1 --status "${stations[@]}" > stream.bin 2> stream.err || fail "stream: exited with $?"
captured=$(sed -n "s/^captured \([0-9]*\) records, [0-9]* bytes into standard output\$/\1/p" stream.err)
[ -n "$captured" ] && [ "$captured" -gt 20 ] || fail "stream: no or a short summary: $(tail -3 stream.err)"
grep -q "FW Version 'qdv-sim fw 1.0'" stream.err || fail "stream: library messages not on standard error"
"$lorrel" stream.bin > stream.lorrel 2>&1 || fail "stream: lorrel exited with $?"
[ "$(grep -c 'get a packet \[' stream.lorrel)" -eq "$captured" ] || fail "stream: lorrel does not decode $captured records"
grep -q 'Broken' stream.lorrel && fail "stream: text mixed into the records"
# A reader that goes away ends the capture with the reason, the device put back.
set +o pipefail
"$capture" -p "$port" -o - "${stations[@]}" 2> gone.err | head -c 3000 > /dev/null
status=${PIPESTATUS[0]}
set -o pipefail
[ "$status" -eq 1 ] || fail "a reader that went away gave status $status"
grep -qx "$capture: writing standard output failed: Broken pipe" gone.err || fail "reader gone: no message"
grep -qx "$device_back" gone.err || fail "reader gone: device not put back"

# The status line: once a second with --status, then the summary; counts
# from the statistics match what was kept.
line="[0-9]+\.[0-9] s, [0-9]+ records/s; 02:00:00:00:00:01 received [0-9]+ bad 0; 02:00:00:00:00:02 received [0-9]+ bad 0; all stations lost 0 duplicated 0 cut 0"
"$capture" -p "$port" -o status.bin -t 2.5 --status "${stations[@]}" > status.out 2> status.err || fail "status: exited with $?"
[ "$(grep -Ecx "$capture: $line" status.err)" -ge 2 ] || fail "status: fewer than 2 status lines: $(cat status.err)"
grep -Eqx "$capture: done, $line" status.err || fail "status: no summary line"
kept=$(sed -n "s/^captured \([0-9]*\) records.*/\1/p" status.out)
sum=$(sed -En "s/^.*: done, .* received ([0-9]+) bad 0; .* received ([0-9]+) bad 0; .*/\1 + \2/p" status.err)
[ "$((sum))" -eq "$kept" ] || fail "status: stations received $sum, file holds $kept"
# Not on a file unless asked (the summary stays), nothing with --quiet.
"$capture" -p "$port" -o status.bin -t 1.5 "${stations[@]}" > status.out 2> status.err || fail "status: exited with $?"
[ "$(grep -Ecx "$capture: $line" status.err)" -eq 0 ] || fail "status line printed to a file unasked"
grep -Eqx "$capture: done, $line" status.err || fail "no summary line without --status"
"$capture" -q -p "$port" -o status.bin -t 1.5 --status "${stations[@]}" > status.out 2> status.err || fail "quiet: exited with $?"
grep -Eq "records/s" status.err && fail "--quiet printed a status"
# A sanitizer report is a failure even where the run was expected to fail.
if grep -l 'Sanitizer\|runtime error:' ./*.out ./*.err 2>/dev/null; then
  fail "sanitizer report in the files above"
fi
echo "capture client: all cases passed"
