# The Debian package: `cpack` in the build folder (./scripts/package) makes
# lumetta_<version>_<arch>.deb from what `cmake --install` puts under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumetta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Lumetta)
set(CPACK_PACKAGE_CONTACT "${LUMETTA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cue board for live streams and presentations")
# The long description; CPack indents its lines for the control file.
set(CPACK_PACKAGE_DESCRIPTION "Lumetta keeps a board of coloured cue cards. Firing a cue plays its sound,
shows its picture and caption on a stage window that broadcasting software
captures, and runs a visual effect there. Cues fire from card clicks,
system-wide hotkeys, serial button boxes, a phone control page, timed
sequences and scheduled events. The interface is in Traditional Chinese.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the X11 platform plugin, the WebP
# reader, fonts with Traditional Chinese and the colour emoji font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-noto-cjk, fonts-noto-color-emoji")
# Chinese for the toolkit's own buttons and file choosers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
