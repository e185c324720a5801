# The test suite: GoogleTest, built into $(BUILD)/tests and run by `make check`.
# Included by the top-level Makefile, which keeps to the exercise's recipes.

TEST_DIR      := $(BUILD)/tests
TEST_SOURCES  := $(wildcard tests/*_test.cpp) tests/support.cpp
TEST_OBJECTS  := $(patsubst tests/%.cpp,$(TEST_DIR)/%.o,$(TEST_SOURCES))
TEST_BINARY   := $(TEST_DIR)/run_tests

# Where things are, and how the recipes above link: the tests link programs
# at run time the same way. Given to the tests through the environment, and
# compiled in as defaults for running $(TEST_BINARY) by hand.
TEST_SETTINGS := CXX='$(CXX)' CC='$(CC)' EXERCISE_SOURCE='$(CURDIR)' \
                 EXERCISE_BUILD='$(abspath $(BUILD))' \
                 EXERCISE_OBJECTS='$(abspath $(OBJECTS))' \
                 EXERCISE_LINK='$(LINK)'
TEST_DEFINES  := -DSOURCE_DIR='"$(CURDIR)"' \
                 -DBUILD_DIR='"$(abspath $(BUILD))"' \
                 -DOBJECTS_DIR='"$(abspath $(OBJECTS))"' \
                 -DEXERCISE_LINK='"$(LINK)"'
TEST_CXXFLAGS := -std=c++17 -O1 -g -Wall -Wextra $(TEST_DEFINES)

# Small modules the tests link with the exercise's objects.
FIXTURES      := $(TEST_DIR)/zk_driver.o $(TEST_DIR)/silent_phase.o

check: all $(TEST_BINARY) $(FIXTURES)
	$(TEST_SETTINGS) $(TEST_BINARY)

$(TEST_BINARY): $(TEST_OBJECTS)
	$(CXX) -o $@ $^ -lgtest -lgtest_main -pthread

$(TEST_DIR)/%.o: tests/%.cpp tests/support.h | $(TEST_DIR)
	$(CXX) $(TEST_CXXFLAGS) -c -o $@ $<

# Fixtures are compiled like the exercise's own modules.
$(TEST_DIR)/%.o: tests/fixtures/%.cpp | $(TEST_DIR)
	$(COMPILE) -o $@ $<

$(TEST_DIR):
	mkdir -p $@

.PHONY: check
