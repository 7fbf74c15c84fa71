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

# uPlot, the chart library that pidmeter-serve's live page carries, as the
# source's web/package-lock.json pins it, in place of web/node_modules.
PIDMETER_UPLOT_VERSION = 1.6.32
PIDMETER_EXTRA_DOWNLOADS = https://registry.npmjs.org/uplot/-/uplot-$(PIDMETER_UPLOT_VERSION).tgz
define PIDMETER_EXTRACT_UPLOT
	mkdir -p $(@D)/uplot
	$(TAR) -xzf $(PIDMETER_DL_DIR)/uplot-$(PIDMETER_UPLOT_VERSION).tgz -C $(@D)/uplot
endef
PIDMETER_POST_RSYNC_HOOKS += PIDMETER_EXTRACT_UPLOT
PIDMETER_POST_EXTRACT_HOOKS += PIDMETER_EXTRACT_UPLOT
PIDMETER_CONF_OPTS += -DPIDMETER_UPLOT_DIR=$(@D)/uplot/package/dist

$(eval $(cmake-package))
