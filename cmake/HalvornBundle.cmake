# The application bundle in the build tree: Halvorn.app/Contents/{Info.plist, MacOS/, Resources/}.
# Info.plist is generated at configure time from resources/Info.plist.in with the settings below.
#
# Also runs as a script, to write an Info.plist elsewhere with other settings:
#   cmake -DHALVORN_INFO_PLIST_OUTPUT=<file> -DHALVORN_BUNDLE_VERSION=<x.y.z> [-D<setting>=<value>...]
#         -P cmake/HalvornBundle.cmake

get_filename_component(_halvorn_bundle_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

macro(halvorn_bundle_setting name default doc)
  if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT DEFINED ${name})
      set(${name} "${default}")
    endif()
  else()
    set(${name} "${default}" CACHE STRING "${doc}")
  endif()
endmacro()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(_halvorn_version_default "${PROJECT_VERSION}")
else()
  set(_halvorn_version_default "0.0.0")
endif()

halvorn_bundle_setting(HALVORN_BUNDLE_IDENTIFIER "com.halvorn.mac"
  "CFBundleIdentifier; the updater accepts only bundles that carry it")
halvorn_bundle_setting(HALVORN_BUNDLE_NAME "Halvorn" "CFBundleName")
halvorn_bundle_setting(HALVORN_BUNDLE_EXECUTABLE "Halvorn" "CFBundleExecutable, the file in Contents/MacOS")
halvorn_bundle_setting(HALVORN_BUNDLE_VERSION "${_halvorn_version_default}"
  "CFBundleShortVersionString and CFBundleVersion (three dot-separated numbers)")
halvorn_bundle_setting(HALVORN_API_BASE_URL "https://api.halvorn.app/" "HalvornAPIBaseURL, the backend's base URL")
halvorn_bundle_setting(HALVORN_SITE_URL "https://halvorn.app" "HalvornSiteURL, the web site's https origin")
halvorn_bundle_setting(HALVORN_APP_STORE_URL "" "HalvornAppStoreURL, the phone application's page; empty for none")
# A value starting with "$(" is an unfilled placeholder: the application then sends no analytics.
halvorn_bundle_setting(HALVORN_POSTHOG_PROJECT_KEY "$(POSTHOG_PROJECT_KEY)" "PostHogProjectKey, the analytics key")
halvorn_bundle_setting(HALVORN_ANALYTICS_URL "https://analytics.halvorn.app"
  "HalvornAnalyticsURL, where analytics events are posted (https; http only to a loopback address)")
halvorn_bundle_setting(HALVORN_UPDATE_HOST "downloads.halvorn.app"
  "HalvornUpdateHost, the one host updates are downloaded from")
# Empty means no update can pass the signature check.
halvorn_bundle_setting(HALVORN_UPDATE_PUBLIC_KEY ""
  "HalvornUpdatePublicKey, the maker's Ed25519 public key (base64 of the 32 raw bytes) for update signatures")

# Settings are free text; escaped so that "&" or "<" in a URL cannot break or change the XML.
function(halvorn_xml_escape out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  string(REPLACE "'" "&apos;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(halvorn_write_info_plist output)
  foreach(pair IN ITEMS
      "BUNDLE_IDENTIFIER;HALVORN_BUNDLE_IDENTIFIER" "BUNDLE_NAME;HALVORN_BUNDLE_NAME"
      "BUNDLE_EXECUTABLE;HALVORN_BUNDLE_EXECUTABLE" "BUNDLE_VERSION;HALVORN_BUNDLE_VERSION"
      "API_BASE_URL;HALVORN_API_BASE_URL" "SITE_URL;HALVORN_SITE_URL" "APP_STORE_URL;HALVORN_APP_STORE_URL"
      "POSTHOG_PROJECT_KEY;HALVORN_POSTHOG_PROJECT_KEY" "ANALYTICS_URL;HALVORN_ANALYTICS_URL"
      "UPDATE_HOST;HALVORN_UPDATE_HOST"
      "UPDATE_PUBLIC_KEY;HALVORN_UPDATE_PUBLIC_KEY")
    list(GET pair 0 placeholder)
    list(GET pair 1 setting)
    halvorn_xml_escape(INFO_${placeholder} "${${setting}}")
  endforeach()
  configure_file("${_halvorn_bundle_root}/resources/Info.plist.in" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT HALVORN_INFO_PLIST_OUTPUT)
    message(FATAL_ERROR "HalvornBundle.cmake as a script needs -DHALVORN_INFO_PLIST_OUTPUT=<file>")
  endif()
  halvorn_write_info_plist("${HALVORN_INFO_PLIST_OUTPUT}")
  return()
endif()

set(HALVORN_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Halvorn.app")
file(MAKE_DIRECTORY "${HALVORN_BUNDLE_DIR}/Contents/MacOS" "${HALVORN_BUNDLE_DIR}/Contents/Resources")
halvorn_write_info_plist("${HALVORN_BUNDLE_DIR}/Contents/Info.plist")

# Puts an executable target into the bundle as Contents/MacOS/<CFBundleExecutable>.
function(halvorn_bundle_executable target)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${HALVORN_BUNDLE_EXECUTABLE}"
    RUNTIME_OUTPUT_DIRECTORY "${HALVORN_BUNDLE_DIR}/Contents/MacOS")
endfunction()
