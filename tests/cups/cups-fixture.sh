#!/usr/bin/env bash
# A private CUPS scheduler for the test suite, with virtual queues.
#   cups-fixture.sh start DIR [--dash-names]
#                               start cupsd on DIR/cups.sock (stops an earlier one of DIR first)
#   cups-fixture.sh stop DIR    stop it
# Queues made at start (all on file:///dev/null, which completes jobs without hardware):
#   Office     enabled, accepting, the default destination
#   Label      disabled (jobs are accepted and stay pending)
#   Rejecting  enabled, rejecting jobs (lp fails)
#   -E, -U     only with --dash-names (the test suite's scheduler): enabled,
#              accepting; names that begin with "-", which lpstat takes for its
#              options -E (no value) and -U (a value) unless attached to -o ("-o-E")
# Clients reach it with CUPS_SERVER=DIR/cups.sock. Nothing system-wide is touched.
set -euo pipefail

action=${1:?usage: cups-fixture.sh start|stop DIR}
dir=${2:?usage: cups-fixture.sh start|stop DIR}
dash_names=${3:-}

stop() {
  local pidfile="$dir/state/cupsd.pid"
  if [[ -f $pidfile ]]; then
    local pid
    pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do
        # A zombie still answers kill -0; look at the process state instead.
        local st
        st=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone)
        [[ $st == gone || $st == Z ]] && break
        sleep 0.05
      done
    fi
    rm -f "$pidfile"
  fi
}

if [[ $action == stop ]]; then
  stop
  exit 0
fi
[[ $action == start ]] || { echo "unknown action $action" >&2; exit 2; }

command -v cupsd >/dev/null || [[ -x /usr/sbin/cupsd ]] || { echo "cupsd is not installed" >&2; exit 1; }
stop
rm -rf "$dir"
mkdir -p "$dir"/{root,spool,tmp,state,cache,log}
dir=$(cd "$dir" && pwd)
group=$(id -gn)

cat > "$dir/cups-files.conf" <<CONF
ServerRoot $dir/root
RequestRoot $dir/spool
TempDir $dir/tmp
StateDir $dir/state
CacheDir $dir/cache
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
SystemGroup $group
PeerCred on
CONF
cat > "$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
WebInterface No
DefaultAuthType Basic
LogLevel warn
<Location />
  Order allow,deny
  Allow localhost
</Location>
CONF
# cupsd reads mime types and filters from ServerRoot; give it the system's.
for f in mime.types mime.convs; do
  [[ -f /usr/share/cups/mime/$f ]] && ln -sf "/usr/share/cups/mime/$f" "$dir/root/$f"
done

/usr/sbin/cupsd -t -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >/dev/null
# Without -f cupsd forks; the parent exits once the child listens.
/usr/sbin/cupsd -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" </dev/null >/dev/null 2>&1

export CUPS_SERVER="$dir/cups.sock"
unset PRINTER LPDEST
for _ in $(seq 1 200); do
  [[ $(LC_ALL=C lpstat -r 2>/dev/null) == "scheduler is running" ]] && break
  sleep 0.05
done
[[ $(LC_ALL=C lpstat -r 2>/dev/null) == "scheduler is running" ]] || { echo "cupsd did not start" >&2; cat "$dir/log/error_log" >&2 || true; exit 1; }

lpadmin -p Office -E -v file:///dev/null
lpadmin -p Label -E -v file:///dev/null
cupsdisable Label
lpadmin -p Rejecting -E -v file:///dev/null
cupsreject Rejecting
if [[ $dash_names == --dash-names ]]; then
  lpadmin -p -E -E -v file:///dev/null
  lpadmin -p -U -E -v file:///dev/null
fi
lpadmin -d Office
echo "cups scheduler running on $CUPS_SERVER (pid $(cat "$dir/state/cupsd.pid"))"
