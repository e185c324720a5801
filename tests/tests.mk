# The test suite: GoogleTest, built into $(BUILD)/tests and run by `make check`.
# Included by the top-level Makefile, which keeps to the exercise's recipes.

TEST_DIR      := $(BUILD)/tests
TEST_SOURCES  := $(wildcard tests/*_test.cpp) tests/support.cpp tests/class_support.cpp
TEST_OBJECTS  := $(patsubst tests/%.cpp,$(TEST_DIR)/%.o,$(TEST_SOURCES))
TEST_BINARY   := $(TEST_DIR)/run_tests

# Where things are, and how the recipes above link: the tests link programs
# at run time the same way. Given to the tests through the environment, and
# compiled in as defaults for running $(TEST_BINARY) by hand.
TEST_SETTINGS := CXX='$(CXX)' CC='$(CC)' EXERCISE_SOURCE='$(CURDIR)' \
                 EXERCISE_BUILD='$(abspath $(BUILD))' \
                 EXERCISE_LINK='$(LINK)'
TEST_DEFINES  := -DSOURCE_DIR='"$(CURDIR)"' \
                 -DBUILD_DIR='"$(abspath $(BUILD))"' \
                 -DOBJECTS_DIR='"$(abspath $(OBJECTS))"' \
                 -DMANIFEST_FILE='"$(abspath $(TEST_DIR))/variant.txt"' \
                 -DEXERCISE_LINK='"$(LINK)"'

# What the objects under test were drawn from: the shipped set's values, as
# lab variant gives them, or with VARIANT=DIR those of a variant lab variant
# made in DIR. The tests about the checkout itself (its guide, sources and
# Makefile) skip on a variant, saying why; the variant's programs are linked
# by these recipes into $(BUILD)/variant/.
ifdef VARIANT
TEST_SETTINGS += EXERCISE_VARIANT='$(abspath $(VARIANT))' EXERCISE_OBJECTS='$(abspath $(VARIANT))' \
                 EXERCISE_MANIFEST='$(abspath $(VARIANT))/variant.txt' \
                 EXERCISE_PROGRAMS='$(abspath $(BUILD))/variant' \
                 EXERCISE_SCRATCH='$(abspath $(BUILD))/variant/tests'
TEST_MANIFEST := variant-programs
else
TEST_SETTINGS += EXERCISE_OBJECTS='$(abspath $(OBJECTS))' \
                 EXERCISE_MANIFEST='$(abspath $(TEST_DIR))/variant.txt' \
                 EXERCISE_PROGRAMS='$(abspath $(BUILD))'
TEST_MANIFEST := $(TEST_DIR)/variant.txt
endif
TEST_CXXFLAGS := -std=c++17 -O1 -g -Wall -Wextra $(TEST_DEFINES)

# Small modules the tests link with the exercise's objects.
FIXTURES      := $(TEST_DIR)/zk_driver.o $(TEST_DIR)/silent_phase.o

# First what the tests need (installed when missing: tests/setup.sh), then
# the tests, built on every processor at once and run in as many shards
# (tests/shards.sh; TEST_SHARDS=1 runs them in one process).
TEST_SHARDS ?= $(LAB_JOBS)
check:
	@bash tests/setup.sh "make check" learn lab check teach tests
	@$(MAKE) --no-print-directory -j$(LAB_JOBS) run-tests

run-tests: all $(LAB) $(TEST_BINARY) $(FIXTURES) $(TEST_MANIFEST)
	$(TEST_SETTINGS) bash tests/shards.sh $(TEST_SHARDS) $(TEST_BINARY)

$(TEST_DIR)/variant.txt: $(LAB) | $(TEST_DIR)
	$(LAB) variant --manifest >$@

variant-programs:
	@test -f '$(VARIANT)/variant.txt' || { echo "make check VARIANT=$(VARIANT): there is no $(VARIANT)/variant.txt; VARIANT names a folder that lab variant made (build/lab variant --id DIGITS --seed SEED --out DIR)" >&2; exit 2; }
	@$(MAKE) -s -B --no-print-directory BUILD=$(BUILD)/variant OBJECTS=$(VARIANT) \
	    $(patsubst $(BUILD)/%,$(BUILD)/variant/%,$(PROGRAMS))

# The tests hold the programs to what lab knows of the exercise (its modules,
# programs and link order, welcome line, flags), read lab variant's manifests
# with lab's own reader, and test lab's words for messages: they link lab's
# libraries (but its main), so that only what they use comes in. Header
# dependencies are what the compiler found (-MMD).
$(TEST_BINARY): $(TEST_OBJECTS) $(LAB_LIBRARIES)
	$(call say,tests: linking $@)$(CXX) -o $@ $^ -lgtest -lgtest_main -pthread -Wl,--as-needed $(LAB_LIBS)

$(TEST_DIR)/%.o: tests/%.cpp | $(TEST_DIR) $(LAB_DIR)/include/main/.made
	$(call say,tests: compiling $<)$(CXX) $(TEST_CXXFLAGS) -MMD -MP -I$(LAB_DIR)/include/main -c -o $@ $<

-include $(wildcard $(TEST_DIR)/*.d)

# Fixtures are compiled like the exercise's own modules.
$(TEST_DIR)/%.o: tests/fixtures/%.cpp | $(TEST_DIR)
	$(COMPILE) -o $@ $<

$(TEST_DIR):
	mkdir -p $@

.PHONY: check run-tests variant-programs

# make images: the Gradescope and PrairieLearn images and the learner's,
# built from a clean Debian root and run as the platforms run them
# (tests/images.sh: minutes, as root). .ci/run runs it after make check.
images: lab
	@bash tests/setup.sh "make images" images
	@BUILD='$(BUILD)' IMAGES='$(IMAGES)' WITHOUT='$(WITHOUT)' bash tests/images.sh

.PHONY: images
