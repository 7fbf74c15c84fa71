SUMMARY = "Data rate of single PIDs on a Linux DVB demultiplexer"
DESCRIPTION = "pidmeter starts one demux filter per PID named on its command \
line, counts the bytes each filter delivers and about once a second prints \
one line per PID with the lowest, highest, average and current rate in kbit/s. \
pidmeter-map lists what each PID carries, from the stream's own tables."
SECTION = "console/utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=0395cac3de817898e9f6c098d68c9e9e"

# The source release that scripts/release-source.sh makes, put beside this
# recipe in files/; its folder pidmeter-${PV}/ is the default S.
SRC_URI = "file://pidmeter-${PV}.tar.gz"

# uPlot, the chart library that pidmeter-serve's live page carries, as the
# source's web/package-lock.json pins it (its integrity hash there is the
# sha512 of this file), in place of web/node_modules.
UPLOT_VERSION = "1.6.32"
SRC_URI += "https://registry.npmjs.org/uplot/-/uplot-${UPLOT_VERSION}.tgz;name=uplot;subdir=uplot-${UPLOT_VERSION}"
SRC_URI[uplot.sha256sum] = "4b8a8191e425658e3ea8c8c1314b0fc679c861ee3a1af2b20c7b16ba50b5133d"
LIC_FILES_CHKSUM += "file://${WORKDIR}/uplot-${UPLOT_VERSION}/package/LICENSE;md5=e6317ce4dbbe5c9f1c6946e3aba62296"

inherit cmake

# The tool alone (GoogleTest serves the tests only); a warning new in the
# image's compiler does not stop the build; the image's own hardening flags
# apply. The man page goes to pidmeter-doc, the library dependencies are
# found by the build.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DPIDMETER_WERROR=OFF -DPIDMETER_HARDENING=OFF"
EXTRA_OECMAKE += "-DPIDMETER_UPLOT_DIR=${WORKDIR}/uplot-${UPLOT_VERSION}/package/dist"
