# Run at install time (install(SCRIPT), CMakeLists.txt): installs what
# starts pidmeter-serve as a service, with the paths of the prefix it is
# installed to (for a Debian package: the package's /usr, cpack installing
# with DESTDIR; CMAKE_INSTALL_PREFIX is then the final prefix):
#
#   <unit dir>/pidmeter-serve.service   the systemd unit, from
#                                       dist/systemd/pidmeter-serve.service.in
#   <sysconf dir>/default/pidmeter-serve  its settings, dist/default/pidmeter-serve
#
# The directories follow GNUInstallDirs' rule for the system's own
# directories: for the prefix /usr, /etc and /lib/systemd/system (Debian's
# place of units); for another prefix, etc and lib/systemd/system below it.
# PIDMETER_SYSTEMD_UNIT_DIR and CMAKE_INSTALL_SYSCONFDIR, given when the
# build was configured, win (relative: below the prefix).

set(prefix "${CMAKE_INSTALL_PREFIX}")
# (A relative directory that leaves the prefix, as OpenEmbedded's ../etc,
# is taken from the prefix, with the .. resolved.)
function(pidmeter_system_dir variable relative)
  if(IS_ABSOLUTE "${relative}")
    set(dir "${relative}")
  elseif(prefix STREQUAL "/usr" AND NOT relative MATCHES "^\\.\\.")
    set(dir "/${relative}")
  else()
    get_filename_component(dir "${prefix}/${relative}" ABSOLUTE)
  endif()
  set(${variable} "${dir}" PARENT_SCOPE)
endfunction()

set(unit_dir "@PIDMETER_SYSTEMD_UNIT_DIR@")
if(NOT unit_dir)
  set(unit_dir lib/systemd/system)
endif()
pidmeter_system_dir(unit_dir "${unit_dir}")
pidmeter_system_dir(sysconf_dir "@CMAKE_INSTALL_SYSCONFDIR@")
set(bin_dir "@CMAKE_INSTALL_BINDIR@")
if(NOT IS_ABSOLUTE "${bin_dir}")
  set(bin_dir "${prefix}/${bin_dir}")
endif()

set(PIDMETER_SERVE_PROGRAM "${bin_dir}/pidmeter-serve")
set(PIDMETER_SERVE_DEFAULTS "${sysconf_dir}/default/pidmeter-serve")
set(unit "@PROJECT_BINARY_DIR@/service/pidmeter-serve.service")
configure_file("@PROJECT_SOURCE_DIR@/dist/systemd/pidmeter-serve.service.in" "${unit}" @ONLY)
file(INSTALL "${unit}" DESTINATION "${unit_dir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "@PROJECT_SOURCE_DIR@/dist/default/pidmeter-serve" DESTINATION "${sysconf_dir}/default"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
