SUMMARY = "Data rate of single PIDs on a Linux DVB demultiplexer"
DESCRIPTION = "pidmeter starts one demux filter per PID named on its command \
line, counts the bytes each filter delivers and about once a second prints \
one line per PID with the lowest, highest, average and current rate in kbit/s. \
pidmeter-map lists what each PID carries, from the stream's own tables. \
pidmeter-serve serves the whole stream's counters per PID and the tables' \
names to Prometheus over HTTP."
SECTION = "console/utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=0395cac3de817898e9f6c098d68c9e9e"

# The source release that scripts/release-source.sh makes, put beside this
# recipe in files/; its folder pidmeter-${PV}/ is the default S.
SRC_URI = "file://pidmeter-${PV}.tar.gz"

inherit cmake

# The tool alone (GoogleTest serves the tests only); a warning new in the
# image's compiler does not stop the build; the image's own hardening flags
# apply. The man page goes to pidmeter-doc, the library dependencies are
# found by the build.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DPIDMETER_WERROR=OFF -DPIDMETER_HARDENING=OFF"
# pidmeter-serve as a service, installed and not enabled: the systemd unit
# where the image keeps units (with systemd in DISTRO_FEATURES), and the
# start script for SysV init, /etc/init.d/pidmeter-serve, without rc links
# (enable it with update-rc.d). Its settings: /etc/default/pidmeter-serve.
inherit systemd
SYSTEMD_SERVICE:${PN} = "pidmeter-serve.service"
SYSTEMD_AUTO_ENABLE:${PN} = "disable"
EXTRA_OECMAKE:append = " -DPIDMETER_SYSTEMD_UNIT_DIR=${systemd_system_unitdir}"
CONFFILES:${PN} = "${sysconfdir}/default/pidmeter-serve"

do_install:append() {
    if ${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'true', 'false', d)}; then
        install -D -m 0755 ${S}/dist/init.d/pidmeter-serve ${D}${sysconfdir}/init.d/pidmeter-serve
    fi
}
