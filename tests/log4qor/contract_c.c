/* The contract header as a C compiler reads it. */
#include "contract_layout.h"

#define L4QTEST_OFFSET(T, m) offsetof(T, m),
#define L4QTEST_SIZE(T) sizeof(T),

const size_t l4qtest_c_layout[] = {L4QTEST_MEMBERS(L4QTEST_OFFSET) L4QTEST_SIZES(L4QTEST_SIZE)};
const size_t l4qtest_c_layout_count = sizeof l4qtest_c_layout / sizeof l4qtest_c_layout[0];

/* The header's inline helper is C too. */
const char* l4qtest_c_level_word(int level) { return LoggerLevelWord((LoggerLevel)level); }
