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

# pidmeter-serve's start script for BusyBox and SysV init. Installed under
# its own name, not as an S?? start link: the box's owner enables it
# (ln -s pidmeter-serve $(TARGET_DIR)/etc/init.d/S95pidmeter-serve, or in a
# post-build script). The systemd unit and /etc/default/pidmeter-serve come
# with the cmake install.
define PIDMETER_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/dist/init.d/pidmeter-serve $(TARGET_DIR)/etc/init.d/pidmeter-serve
endef

$(eval $(cmake-package))
