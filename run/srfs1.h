// The module's one exported procedure: the semester recalculation of the
// fixed withholding percentage. Everything it needs comes from the calling
// thread's host context (host::current()).
#pragma once

extern "C" {
__attribute__((visibility("default"))) void SRFS1(void);
}
