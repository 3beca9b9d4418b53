# Makes symbol-server's MSI package: wixl (msitools) builds it from symbol-server.wxs, then msibuild
# (msitools) sets what wixl 0.101 can't write, and msiinfo (msitools) checks it. Run as a script:
#   cmake -DWIXL=wixl -DMSIBUILD=msibuild -DMSIINFO=msiinfo -DWXS=DIR/symbol-server.wxs
#         -DVERSION=X.Y.Z -DOUTPUT=FILE.msi -P msi.cmake
# wixl takes the package's files by names relative to the .wxs file, so DIR holds installer-stage/
# (the files to install) and symbol-server-msi-actions.dll (the custom actions).
foreach(variable WIXL MSIBUILD MSIINFO WXS VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "msi.cmake: -D${variable}=... is missing")
  endif()
endforeach()

# Built under another name and renamed once whole, so that a failed build leaves no package that
# looks made.
set(partial ${OUTPUT}.partial)
file(REMOVE ${partial})
execute_process(COMMAND ${WIXL} --arch x64 --define VERSION=${VERSION} --output ${partial} ${WXS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl failed (${status}) on ${WXS}")
endif()

# What msibuild changes, each checked afterwards in the table msiinfo exports: msibuild's exit
# status does not always say that a query failed.
function(run_query query)
  execute_process(COMMAND ${MSIBUILD} ${partial} -q "${query}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msibuild failed (${status}): ${query}")
  endif()
endfunction()
function(check_row table row)
  execute_process(COMMAND ${MSIINFO} export ${partial} ${table} OUTPUT_VARIABLE rows
                  RESULT_VARIABLE status)
  string(FIND "${rows}" "\n${row}\n" found)
  if(NOT status EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "msi.cmake: the table ${table} of ${partial} lacks the row ${row}")
  endif()
endfunction()

# The public properties an administrator gives on msiexec's command line. msiexec passes such a
# property from its own process to the installation, which runs as the system, only when the
# package lists it in SecureCustomProperties, or when msiexec itself runs elevated: the list lets
# an administrator start msiexec from a console that is not. wixl writes the property with the
# two its MajorUpgrade detects, and has no Property/@Secure to add to it.
set(secure_properties
    WIX_DOWNGRADE_DETECTED WIX_UPGRADE_DETECTED LISTEN ROOT PER_ADDRESS_LIMIT LOG_KEEP_DAYS
    LOG_KEEP_MIB START)
list(JOIN secure_properties ";" secure_properties)
set(query "UPDATE `Property` SET `Value` = '${secure_properties}' ")
run_query("${query} WHERE `Property` = 'SecureCustomProperties'")
check_row(Property "SecureCustomProperties\t${secure_properties}")

# Another build of the same version (with its own ProductCode) replaces the installed one as a
# later version does, instead of being installed beside it: the row that detects earlier versions
# takes their maximum, this version, too, as WiX's MajorUpgrade/@AllowSameVersionUpgrades (which
# wixl 0.101 lacks) writes it. Attributes is part of the row's key, so the row is written anew:
# 513 = msidbUpgradeAttributesMigrateFeatures (1, wixl's) + ...VersionMaxInclusive (512).
execute_process(COMMAND ${MSIINFO} export ${partial} Property OUTPUT_VARIABLE properties)
string(REGEX MATCH "\nUpgradeCode\t({[-0-9A-F]+})" upgrade_code "${properties}")
set(upgrade_code ${CMAKE_MATCH_1})
if(NOT upgrade_code)
  message(FATAL_ERROR "msi.cmake: no UpgradeCode in ${partial}")
endif()
check_row(Upgrade "${upgrade_code}\t\t${VERSION}\t\t1\t\tWIX_UPGRADE_DETECTED")
run_query("DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'")
set(query "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`)")
run_query("${query} VALUES ('${upgrade_code}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
check_row(Upgrade "${upgrade_code}\t\t${VERSION}\t\t513\t\tWIX_UPGRADE_DETECTED")

file(RENAME ${partial} ${OUTPUT})
