# Where an install puts things, relative to its prefix; read by the build (the program finds its
# speech library by MEWLARK_INSTALL_LIBDIR), the install rules and the uninstall script.
set(MEWLARK_APP_ID "com.qv.mewlark")
set(MEWLARK_INSTALL_LIBDIR "lib/mewlark")
set(MEWLARK_INSTALL_MANIFEST "${MEWLARK_INSTALL_LIBDIR}/install-manifest.txt")
set(MEWLARK_ICON_SIZES 16 24 32 48 64 128 256)
