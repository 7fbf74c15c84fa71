#!/bin/busybox sh
# First process of the test VM: loads the virtual DVB adapter (and with
# vmnet= the network), runs /run.sh and sends its result to the host on the
# port named by vmout= on the kernel command line:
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
# vmnet= on the kernel command line: the NIC qemu's user network hangs on
# (e1000, on PCI on every machine) with the address that network gives the
# guest, so that the host reaches the guest's ports it forwards and the
# guest the host's loopback address as 10.0.2.2.
if [ -n "${vmnet:-}" ]; then
    ip link set lo up
    insmod /lib/modules/e1000.ko || echo "init: loading e1000 failed"
    ip addr add 10.0.2.15/24 dev eth0 && ip link set eth0 up &&
        ip route add default via 10.0.2.2 || echo "init: no network on eth0"
fi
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
