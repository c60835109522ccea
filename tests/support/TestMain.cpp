/*
 * Runs the GoogleTest suite inside the start-up and shutdown of the program's layers, with the
 * QZ_TEST_WITH macros choosing the optional ones at build time. Shutdown goes in the exact reverse
 * of start-up, so a layer ends before those started ahead of it.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#ifdef QZ_TEST_WITH_TRANSPORT
#include "Communication/TransportStartUp.h"
#endif
#ifdef QZ_TEST_WITH_MODEL
#include "Common/Model/ModelStartUp.h"
#endif
#ifdef QZ_TEST_WITH_RECORDS
#include "Client/Records/RecordsStartUp.h"
#endif
#ifdef QZ_TEST_WITH_DOCUMENTS
#include "Client/Documents/DocumentsStartUp.h"
#endif

int main(int argc, char** argv) {
    qz::SetMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    qz::FoundationStartUp();
#ifdef QZ_TEST_WITH_MODEL
    qz::ModelStartUp();
#endif
#ifdef QZ_TEST_WITH_TRANSPORT
    qz::TransportStartUp();
#endif
#ifdef QZ_TEST_WITH_RECORDS
    qz::RecordsStartUp();
#endif
#ifdef QZ_TEST_WITH_DOCUMENTS
    qz::DocumentsStartUp();
#endif
    // The result is held back until the shutdowns have run, then becomes the exit code.
    const int rc = RUN_ALL_TESTS();
#ifdef QZ_TEST_WITH_DOCUMENTS
    qz::DocumentsShutDown();
#endif
#ifdef QZ_TEST_WITH_RECORDS
    qz::RecordsShutDown();
#endif
#ifdef QZ_TEST_WITH_TRANSPORT
    qz::TransportShutDown();
#endif
#ifdef QZ_TEST_WITH_MODEL
    qz::ModelShutDown();
#endif
    qz::FoundationShutDown();
    return rc;
}
