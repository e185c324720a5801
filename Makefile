# The link recipes of the exercise.
#
# The six modules ship as relocatable objects in objects/, so linking the
# programs needs only a linker and a C compiler driver (gcc or clang), not a
# C++ compiler. Each program is linked from the main module and the modules of
# one phase, main module first. Read the recipes below to see what goes into
# each program; the guide shows the same commands typed by hand.
#
#   make          link the programs into $(BUILD)
#   make run      link, then run every program and show what each prints
#   make lab      build the lab tool, $(BUILD)/lab (chapters 9 and 10)
#   make clean    remove $(BUILD)
#
# [teacher's copy only] (lab handout leaves out each part so marked, to its end)
# In the teacher's copy only (a learner's handout has neither the modules'
# sources nor the tests, and its Makefile has none of these):
#   make check    build and run the tests (needs g++ and GoogleTest)
#   make images   build the autograders' and the learner's images, and run them (root)
#   make bench    measure what the exercise costs
#   make objects  rebuild objects/ from main/ and phases/ (needs g++ 12 or newer)
# [end of teacher's copy only]

BUILD   ?= build
OBJECTS ?= objects

# What the exercise's links depend on. It comes after any LDFLAGS of yours,
# so yours may add (-fuse-ld=lld) but never undo it:
#   -no-pie   a program loaded at a fixed address, as the objects were
#             compiled for (absolute 32-bit addresses to data)
EXERCISE_LDFLAGS := -no-pie

# Programs are linked with the C compiler driver: the modules use nothing from
# the C++ runtime, so the programs need only libc.so.6.
LINK = $(CC) $(LDFLAGS) $(EXERCISE_LDFLAGS)

PROGRAMS := $(BUILD)/main_prog $(BUILD)/phase1_prog $(BUILD)/phase2_prog \
            $(BUILD)/phase3_prog $(BUILD)/phase4_prog

all: $(PROGRAMS)

# ---- Link recipes (the objects in link order) ---------------------------

in_link_order = $(filter %.o,$^)

# The main module alone: nothing defines `phase` but its common symbol, so
# `phase` is null and main prints the welcome message.
$(BUILD)/main_prog: $(OBJECTS)/main.o
	$(LINK) -o $@ $(in_link_order)

# Phase 1: the line is in a file-local data array of phase1.o.
$(BUILD)/phase1_prog: $(OBJECTS)/main.o $(OBJECTS)/phase1.o
	$(LINK) -o $@ $(in_link_order)

# Phase 2: the line is printed by a file-local function of phase2.o.
$(BUILD)/phase2_prog: $(OBJECTS)/main.o $(OBJECTS)/phase2.o
	$(LINK) -o $@ $(in_link_order)

# Phase 3: phase3.o reads a global table that only the patch module defines;
# the patch module comes last.
$(BUILD)/phase3_prog: $(OBJECTS)/main.o $(OBJECTS)/phase3.o $(OBJECTS)/phase3_patch.o
	$(LINK) -o $@ $(in_link_order)

# Phase 4: phase4.o's switch is a table of code addresses that the linker
# fills in.
$(BUILD)/phase4_prog: $(OBJECTS)/main.o $(OBJECTS)/phase4.o
	$(LINK) -o $@ $(in_link_order)

# Every program is relinked when the link command changes (another CC, other
# LDFLAGS), not only when an object does.
$(PROGRAMS): $(BUILD)/link.cmd

# ---- Remembered commands --------------------------------------------------
# $(call remember,FILE,COMMAND) rewrites FILE only when COMMAND differs from
# what it holds, so what depends on FILE is rebuilt exactly when it changes.
remember = @mkdir -p $(dir $1); printf '%s\n' '$(subst ','\'',$2)' | cmp -s - $1 || \
           printf '%s\n' '$(subst ','\'',$2)' >$1

$(BUILD)/link.cmd: FORCE
	$(call remember,$@,$(LINK))

# The link command, for tools that link the way these recipes do (the benchmark;
# lab has it compiled in, lab/exercise/exercise.h).
link-command:
	@printf '%s\n' '$(subst ','\'',$(LINK))'

FORCE:

# ---- Making the objects from the sources (teachers and maintainers) -------
# Only GCC 12 or newer makes the exercise's objects: clang and older g++ give
# other instructions, relocations and sections. The objects are compiled into
# $(BUILD)/objects first, and copied into objects/ only when they differ.

include objects/objects.mk

# ---- Running, testing, cleaning -----------------------------------------

run: all
	@for p in $(PROGRAMS); do echo "== $$p"; "$$p"; done

# [teacher's copy only]
bench: all lab
	@BUILD='$(BUILD)' CXX='$(CXX)' PROGRAMS='$(PROGRAMS)' COMPILE='$(COMPILE)' LINK='$(LINK)' MAKE='$(MAKE)' \
	    MODULE_SOURCES='$(MODULE_SOURCES)' LINK_ORDER='$(LAB_LINK_ORDER)' bash bench/bench.sh
.PHONY: bench
# [end of teacher's copy only]

clean:
	rm -rf $(BUILD)

include lab/lab.mk

# [teacher's copy only]
# The tests are the maintainers' (make check, make images).
include tests/tests.mk
# [end of teacher's copy only]

.PHONY: all run clean FORCE link-command
.DELETE_ON_ERROR:
