# The link recipes of the exercise.
#
# Each module is compiled on its own into a relocatable object (build/*.o).
# Each program is then linked from the main module and the modules of one
# phase, main module first. Read the recipes below to see what goes into each
# program; the README shows the same commands typed by hand.
#
#   make          compile the modules and link the programs into $(BUILD)
#   make run      build, then run every program and show what each prints
#   make check    build and run the tests
#   make bench    measure what the exercise costs at run time and build time
#   make clean    remove $(BUILD)

BUILD ?= build

# What the exercise depends on. These come after any CXXFLAGS or LDFLAGS of
# yours, so yours may add (-g, -fuse-ld=lld) but never undo them:
#   -O0                     the unoptimised code the exercise shows
#   -fno-pie, -no-pie       position-dependent code in a fixed-address program
#   -fstack-protector-strong  the stack guard in phases 3 and 4
#   -fno-exceptions -fno-rtti  plain C-like objects, no C++ runtime needed
#   -fjump-tables           phase 4's switch becomes a table of code addresses
#   the rest pins down section names and code that a compiler's defaults or
#   your flags could otherwise change, and keeps builds path-independent.
EXERCISE_CXXFLAGS := -O0 -fno-pie -fstack-protector-strong -fno-exceptions -fno-rtti \
                     -fjump-tables -fno-lto -fno-function-sections -fno-data-sections \
                     -fcf-protection=none -ffile-prefix-map=$(CURDIR)=.
EXERCISE_LDFLAGS  := -no-pie

# Programs are linked with the C compiler driver: the modules use nothing from
# the C++ runtime, so the programs need only libc.so.6.
COMPILE = $(CXX) $(CXXFLAGS) $(EXERCISE_CXXFLAGS) -c
LINK    = $(CC) $(LDFLAGS) $(EXERCISE_LDFLAGS)

OBJECTS  := $(BUILD)/main.o $(BUILD)/phase1.o $(BUILD)/phase2.o \
            $(BUILD)/phase3.o $(BUILD)/phase3_patch.o $(BUILD)/phase4.o
PROGRAMS := $(BUILD)/main_prog $(BUILD)/phase1_prog $(BUILD)/phase2_prog \
            $(BUILD)/phase3_prog $(BUILD)/phase4_prog

all: $(OBJECTS) $(PROGRAMS)

# ---- Link recipes ($^ is the list of objects, in link order) --------------

# The main module alone: nothing defines `phase` but its common symbol, so
# `phase` is null and main prints the welcome message.
$(BUILD)/main_prog: $(BUILD)/main.o
	$(LINK) -o $@ $^

# Phase 1: the line is in a file-local data array of phase1.o.
$(BUILD)/phase1_prog: $(BUILD)/main.o $(BUILD)/phase1.o
	$(LINK) -o $@ $^

# Phase 2: the line is printed by a file-local function of phase2.o.
$(BUILD)/phase2_prog: $(BUILD)/main.o $(BUILD)/phase2.o
	$(LINK) -o $@ $^

# Phase 3: phase3.o reads a global table that only the patch module defines;
# the patch module comes last.
$(BUILD)/phase3_prog: $(BUILD)/main.o $(BUILD)/phase3.o $(BUILD)/phase3_patch.o
	$(LINK) -o $@ $^

# Phase 4: phase4.o's switch is a table of code addresses that the linker
# fills in.
$(BUILD)/phase4_prog: $(BUILD)/main.o $(BUILD)/phase4.o
	$(LINK) -o $@ $^

# ---- Compiling the modules ----------------------------------------------

$(BUILD)/main.o: main/main.cpp | $(BUILD)
	$(COMPILE) -o $@ $<

$(BUILD)/%.o: phases/%.cpp | $(BUILD)
	$(COMPILE) -o $@ $<

$(BUILD):
	mkdir -p $@

# ---- Running, testing, cleaning -----------------------------------------

run: all
	@for p in $(PROGRAMS); do echo "== $$p"; "$$p"; done

bench: all
	@BUILD='$(BUILD)' PROGRAMS='$(PROGRAMS)' COMPILE='$(COMPILE)' LINK='$(LINK)' MAKE='$(MAKE)' \
	    bash bench/bench.sh

clean:
	rm -rf $(BUILD)

include tests/tests.mk

.PHONY: all run bench clean
.DELETE_ON_ERROR:
