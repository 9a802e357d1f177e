#!/bin/sh
# The socket appender's demo steps: a consumer host and a producer host
# (build/bin/vxsaconsumer, build/bin/vxsaproducer), each on its own
# stand-in kernel, on loopback with a port the system chooses. The producer
# logs a few events of two loggers, one of them of two lines; the consumer
# prints each line as it logs it again, with its logger, level, file, line
# and the producer's process id. The key of the run goes to both hosts
# through their environment and is printed nowhere. One line per step,
# ending in "ok" or "FAILED (why)"; exit status 1 when a step failed.
#   platform/demo/demo_appender.sh [build dir, default build]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-build}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
bin="$dir/bin"
tmp=$(mktemp -d)
consumer=""
failed=0

# shellcheck disable=SC2317 # run by the trap
cleanup() {
  if [ -n "$consumer" ] && kill -0 "$consumer" 2>/dev/null; then
    kill "$consumer" 2>/dev/null
    wait "$consumer" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

ok() { echo "$1: ok"; }
failed() {
  echo "$1: FAILED ($2)"
  failed=1
}
finish() {
  if [ "$failed" -ne 0 ]; then exit 1; fi
  exit 0
}

key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if [ -z "$key" ]; then
  failed "Made a key for this run" "no random bytes"
  finish
fi

# the consumer ends once it has printed the four lines, or after 10 s
SOCKET_APPENDER_AUTHKEY=$key "$bin/vxsaconsumer" --print '%c %p %F:%L [pid %X{Producer.Pid}] %m' \
  --expect 4 --time 10 >"$tmp/consumer.out" 2>"$tmp/consumer.err" &
consumer=$!
port=""
tries=0
while [ -z "$port" ] && [ $tries -lt 100 ] && kill -0 "$consumer" 2>/dev/null; do
  sleep 0.1
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$tmp/consumer.out")
  tries=$((tries + 1))
done
if [ -z "$port" ]; then
  failed "Started the consumer host" "no port: $(head -c 200 "$tmp/consumer.err")"
  finish
fi
ok "Started the consumer host on 127.0.0.1:$port, the key in its environment only"

if ! SOCKET_APPENDER_AUTHKEY=$key SOCKET_APPENDER_PORT=$port timeout 10 "$bin/vxsaproducer" \
  --event 'INFO:demo.orders:shop/orders.c:41:order 17 placed' \
  --event 'WARN:demo.stock:shop/stock.c:88:stock low\nfor item 4711' \
  --event 'ERROR:demo.orders:shop/orders.c:97:payment refused' >"$tmp/producer.out" 2>"$tmp/producer.err"; then
  failed "Ran the producer host" "$(grep -h 'producer failed' "$tmp/producer.out") $(head -c 200 "$tmp/producer.err")"
  finish
fi
pid=$(sed -n 's/^pid \([0-9]*\)$/\1/p' "$tmp/producer.out")
ok "Ran the producer host (process $pid): 3 events of the loggers demo.orders and demo.stock, one of two lines"

tries=0
while kill -0 "$consumer" 2>/dev/null && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if kill -0 "$consumer" 2>/dev/null; then
  failed "The consumer host ended" "still running after 10 s"
  finish
fi
wait "$consumer"
status=$?
consumer=""
echo "The consumer logged them again and printed them:"
grep -v '^port \|^consumer done' "$tmp/consumer.out" | sed 's/^/  /'
expected="demo.orders INFO orders.c:41 [pid $pid] order 17 placed
demo.stock WARN stock.c:88 [pid $pid] stock low
demo.stock WARN stock.c:88 [pid $pid] for item 4711
demo.orders ERROR orders.c:97 [pid $pid] payment refused"
if [ "$(grep -v '^port \|^consumer done' "$tmp/consumer.out")" = "$expected" ]; then
  ok "Each line with its logger, level, file, line and the producer's process id $pid"
else
  failed "Each line with its logger, level, file, line and the producer's process id" "other lines"
fi
if [ "$status" -eq 0 ]; then
  ok "Both hosts ended"
else
  failed "Both hosts ended" "the consumer's exit status $status"
fi
if grep -q -F "$key" "$tmp/consumer.out" "$tmp/consumer.err" "$tmp/producer.out" "$tmp/producer.err"; then
  failed "The key was printed nowhere" "a host printed it"
else
  ok "The key was printed nowhere"
fi
finish
