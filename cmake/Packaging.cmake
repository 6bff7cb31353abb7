# The Debian package f2fpay_<version>_amd64.deb: `cpack -G DEB` in the build folder, or
# scripts/package. The run-time dependencies come from the programs' shared libraries.
set(CPACK_PACKAGE_NAME f2fpay)
set(CPACK_PACKAGE_VENDOR "f2fpay")
set(CPACK_PACKAGE_CONTACT "f2fpay developers <f2fpay@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool for the Alipay face-to-face payment trade interface")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The client library's headers and CMake package need these to build against.
# The window's labels are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev, libcurl4-openssl-dev, nlohmann-json3-dev")
# Debian's description: the summary line, then the long text, each line indented by one space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 f2fpay signs, sends and verifies the seven trade operations of the Alipay Open
 Platform's face-to-face payments (barcode payment, QR code precreate, query,
 refund, refund query, cancel and close) and shows the answers.
 .
 This package holds the command line f2fpay, the desktop window f2fpay-desk,
 f2fpay-sandbox (a local HTTPS gateway that behaves like the real one, to try
 everything without a merchant account), their manual pages and shell
 completions, and the client library with its headers as the CMake package
 f2fpay (find_package(f2fpay), target f2fpay::client).")
include(CPack)
