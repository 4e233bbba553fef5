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

# Command line: help and refused values.
"$capture" --help > help.out 2>&1 || fail "--help exited with $?"
grep -q '^Usage: .* \[options\]$' help.out || fail "--help has no usage line"
grep -q -- '--station SPEC' help.out || fail "--help does not explain --station"
status=0
"$capture" -s "02:00:00:00:00:01;36x" > bad.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a bad station gave status $status"
grep -qx "$capture: bad value for -s: 02:00:00:00:00:01;36x" bad.out || fail "no message for a bad station"
refused=("-s 02:00:00:00:00:100" "-s -2:00:00:00:00:01" "-s 0x2:00:00:00:00:01" "-s 02:00:00:00:00:01x"
         "-s 02:00:00:00:00:01:02" "-s 02:00::00:00:00:01" "-b 30" "-p 0" "-p 65536" "-a 999.1.1.1" "-a localhost" "-t -1" "-c x")
for args in "${refused[@]}"; do
  status=0
  # shellcheck disable=SC2086
  "$capture" $args > bad.out 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$args' gave status $status"
  grep -qx "$capture: bad value for ${args% *}: ${args#* }" bad.out || fail "no message for '$args'"
done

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
"$capture" -p "$port" -b 320 -t 1 -o keep.bin > keep.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failed start gave status $status"
[ "$(cat keep.bin)" = precious ] || fail "a failed start emptied the capture file"
status=0
"$capture" -p "$port" -b 320 -t 1 -o new.bin > keep.out 2>&1 || status=$?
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
sleep 1
kill -TERM "$pid"
wait "$pid" || fail "term: capture client exited with $? after SIGTERM"
grep -q "^qdv-sim: generated [0-9]* records; power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0\$" term.out ||
  fail "term: device not put back"

run_case udp -r socket -p "$port"
run_case ctrl_c interrupt -r socket -p "$port"
QDV_SIM_SYSFS="$work/csi_sysfs" run_case sysfs -r sysfs -f "$work/csi_sysfs"
