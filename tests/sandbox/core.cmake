# Unit tests of the sandbox's own core: amounts, request signatures, the answer writer, key files, time,
# the store over its file.
f2fpay_add_test(sandbox_core_test
    SOURCES core_amount_test.cpp core_protocol_test.cpp core_pki_test.cpp core_bounds_test.cpp core_time_test.cpp core_cert_pki_test.cpp
            core_notify_test.cpp core_store_db_test.cpp
    LIBS f2fpay::sandbox_core f2fpay::client f2fpay::sqlite OpenSSL::Crypto)
