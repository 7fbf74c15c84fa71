#!/bin/busybox sh
# First process of the test VM: loads the virtual DVB adapter, runs /run.sh
# and sends its result to the host on the port named by vmout= on the
# kernel command line:
#   pidmeter-vm-result <status> <stdout bytes> <stderr bytes>\n<stdout><stderr>
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp

# si_period_msec= on the kernel command line: how often vidtv sends its tables.
for module in mc dvb-core dvb-vidtv-tuner dvb-vidtv-demod dvb-vidtv-bridge; do
    set --
    [ "$module" != dvb-vidtv-bridge ] || set -- ${si_period_msec:+"si_period_msec=$si_period_msec"}
    insmod "/lib/modules/$module.ko" "$@" || echo "init: loading $module failed"
done
tries=0
while [ ! -e /dev/dvb/adapter0/frontend0 ] && [ "$tries" -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
done

sh /run.sh </dev/null >/tmp/vm-stdout 2>/tmp/vm-stderr
status=$?

# Raw mode: the bytes leave exactly as written, no newline translation.
stty -F "$vmout" raw -echo
{
    printf 'pidmeter-vm-result %d %d %d\n' "$status" \
        "$(wc -c </tmp/vm-stdout)" "$(wc -c </tmp/vm-stderr)"
    cat /tmp/vm-stdout /tmp/vm-stderr
} >"$vmout"
sync
poweroff -f
