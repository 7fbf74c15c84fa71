################################################################################
#
# pidmeter
#
################################################################################

PIDMETER_VERSION = 1.0.0
# The source tree (a clone, or the extracted source release) beside the
# Buildroot tree; PIDMETER_OVERRIDE_SRCDIR in local.mk can point elsewhere.
PIDMETER_SITE = $(TOPDIR)/../pidmeter
PIDMETER_SITE_METHOD = local
PIDMETER_LICENSE = MIT
PIDMETER_LICENSE_FILES = LICENSE
# The tool alone; a warning new in the toolchain's compiler does not stop the
# build; the hardening options of the Buildroot configuration apply.
PIDMETER_CONF_OPTS = -DBUILD_TESTING=OFF -DPIDMETER_WERROR=OFF -DPIDMETER_HARDENING=OFF

$(eval $(cmake-package))
