#pragma once
// What every interpreter test console hands its Interpreter besides its fakes:
// the two queues, consumed by the State itself so no reader is needed, and the
// three configurations the tests and cases change.
#include "prismo/interpreter.h"

namespace Prismo::test {

struct ConsoleQueuesAndConfig {
    ConsoleQueuesAndConfig() {
        queue.cursors.selfConsuming = true;
        presents.cursors.selfConsuming = true;
        // The interpreter's cases were written against every switch off; the
        // configurations' own defaults are the shipped settings.
        emulator = {false, false, false, false};
        enhancement = {false, EnhancementConfiguration::Console, false, false, false, false, false, false};
    }

    // The queues and configurations; the services are left to the caller.
    InterpreterServices services() {
        InterpreterServices e;
        e.workloadQueue = &queue;
        e.presentQueue = &presents;
        e.emulatorConfig = &emulator;
        e.enhancementConfig = &enhancement;
        e.userConfig = &user;
        return e;
    }

    WorkloadQueue queue;
    PresentQueue presents;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
};

} // namespace Prismo::test
