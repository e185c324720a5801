# The lab tool, $(BUILD)/lab. Included by the top-level Makefile.
#
# lab is not one of the exercise's objects: any C++17 compiler builds it
# (g++ or clang++), with libelf (elfutils) to read objects and programs,
# libcsv for the teachers' class lists and results, and nlohmann's JSON for
# the autograder platforms' files. When any is missing here, `make` still
# links the programs and says once why lab is missing.
#
# Each folder of lab/ is a layer, built as a static library of its own. A
# layer includes and calls only itself and the layers below it, which
# LAB_USES_<layer> names: its files are compiled against a view of lab/ that
# holds just those folders ($(LAB_DIR)/include/<layer>/, links to them), so an
# include that runs upward does not compile, and the libraries are linked top
# first, so a call that runs upward does not link. Includes name the folder:
# #include "elf/elf.h" (never -Ilab/elf: lab/elf/elf.h would hide <elf.h>).

LAB_DIR      := $(BUILD)/lab.d
LAB          := $(BUILD)/lab
LAB_LAYERS   := base system exercise elf explain check course
LAB_USES_base     := base
LAB_USES_system   := system base
LAB_USES_exercise := exercise base
LAB_USES_elf      := elf base
LAB_USES_explain  := explain elf base
LAB_USES_check    := check elf system exercise base
LAB_USES_course   := course system exercise base
LAB_USES_main     := $(LAB_LAYERS)
# The libraries in link order, top first.
LAB_LIBRARIES := $(foreach l,course check explain elf exercise system base,$(LAB_DIR)/lib$(l).a)
LAB_HEADERS  := $(wildcard lab/*/*.h)
# Most of lab's compile time is the optimiser and the debugging information
# it tracks: -O1 with line tables only (-g1) takes a fifth off the whole
# build of -O2 -g (up to half in the files heaviest in templates), and lab's
# work, reading a few objects, is no slower to notice. Tracking where each
# variable lives, which line tables do not hold, is turned off: a quarter of
# what is left, the code the same. Line tables are enough for valgrind's and
# gdb's backtraces; `make lab CXXFLAGS='-g -fvar-tracking'` adds the full
# information.
LAB_CXXFLAGS := -std=c++17 -O1 -g1 -gdwarf-4 -fno-var-tracking -Wall -Wextra
LAB_LIBS     := -lelf -lseccomp -lcsv
lab_objects   = $(patsubst lab/%.cpp,$(LAB_DIR)/%.o,$(wildcard lab/$1/*.cpp))

# Whether $(CXX) takes -std=c++17 and finds the libraries' headers: asked
# only by the targets that build lab (a recursive variable, expanded when
# used), so that `make run` costs no compiler. The JSON header, which is
# large, is only looked for.
LAB_BUILDABLE = $(shell printf '\043include <libelf.h>\n\043include <seccomp.h>\n\043include <csv.h>\n\043if !__has_include(<nlohmann/json.hpp>)\n\043error\n\043endif\n' | \
                  $(CXX) -std=c++17 -fsyntax-only -x c++ - >/dev/null 2>&1 && echo yes)

# `make` and `make run` link the programs and nothing else; `make lab` builds
# the tool, which chapter 9 first needs (and `make check` builds it too).
# Its files compile on every processor at once.
LAB_JOBS = $(shell nproc 2>/dev/null || echo 2)
lab:
	@$(if $(LAB_BUILDABLE),$(MAKE) --no-print-directory -j$(LAB_JOBS) $(LAB),$(LAB_NOT_BUILT); exit 2)

LAB_NOT_BUILT = echo "lab not built: it needs a C++17 compiler ($(CXX)) and its libraries (Debian, Ubuntu: apt-get install $(LAB_PACKAGES))" >&2
# What builds lab, from the one list of packages (its FOR column says lab).
LAB_PACKAGES = $(shell awk '$$1 !~ /^\#/ && index("," $$2 ",", ",lab,") { print $$1 }' packages.txt 2>/dev/null)

# The teachers' subcommands find the exercise's sources, Makefile and guide in
# the checkout lab is built in (lab/exercise/checkout.h).
$(LAB_DIR)/exercise/checkout.o: LAB_CXXFLAGS += -DLAB_CHECKOUT='"$(CURDIR)"'

$(LAB): $(LAB_DIR)/main.o $(LAB_LIBRARIES)
	$(call say,lab: linking $@)$(CXX) $(LAB_CXXFLAGS) -o $@ $^ $(LAB_LIBS)
	@echo "built $@"

# The standard headers most of lab's files include, read once: a header that
# includes them, made here and precompiled with the very flags of every
# file (rebuilt when they change), which each file is compiled after
# (-include). Reading them is about half of a small file's compile. A file still
# includes what it uses, for any other build (the fuzz target's, or with
# LAB_PCH=no, which reads each file's headers as written).
LAB_PCH_HEADERS := algorithm cstdint cstring filesystem functional iostream map optional set sstream string \
                   string_view vector
LAB_PCH      ?= yes
LAB_PCH_FILE := $(LAB_DIR)/standard.h
LAB_PCH_MADE := $(if $(filter yes,$(LAB_PCH)),$(LAB_PCH_FILE).gch)
LAB_PCH_USE   = $(if $(filter yes,$(LAB_PCH)),-include $(LAB_PCH_FILE) -Winvalid-pch $(LAB_PCH_QUIET))
# GCC 12 does not keep in a precompiled header the pragmas by which
# libstdc++'s char_traits.h silences three warnings of its own string copies
# (false alarms): with the header precompiled, GCC gives them again, in
# lab's files that copy strings. They are turned off there, under GCC alone
# (asked once, and only when lab is built).
LAB_PCH_QUIET = $(eval LAB_PCH_QUIET := $(if $(shell $(CXX) -dM -E -x c++ /dev/null 2>/dev/null | grep __clang__),,\
                    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread))$(LAB_PCH_QUIET)
$(LAB_PCH_FILE): $(LAB_DIR)/standard.cmd
	@printf '#include <%s>\n' $(LAB_PCH_HEADERS) >$@
$(LAB_PCH_FILE).gch: $(LAB_PCH_FILE)
	$(call say,lab: precompiling the standard headers)$(LAB_COMPILE) -x c++-header -c -o $@ $<
$(LAB_DIR)/standard.cmd: FORCE | $(LAB_DIR)
	$(call remember,$@,$(LAB_COMPILE) -x c++-header: $(LAB_PCH_HEADERS))

# The program the sandbox runs to link a learner's program and then run it
# (lab/system/inside/): compiled on its own, with the C library alone, and
# carried in lab as bytes (lab/system/link_then_run_image.cpp).
LAB_LINK_THEN_RUN := $(LAB_DIR)/link_then_run
$(LAB_LINK_THEN_RUN): lab/system/inside/link_then_run.cpp
	@mkdir -p $(@D)
	$(call say,lab: compiling $<)$(CXX) -std=c++17 -O2 -Wall -Wextra -o $@ $<
$(LAB_DIR)/system/link_then_run_image.o: $(LAB_LINK_THEN_RUN)
$(LAB_DIR)/system/link_then_run_image.o: LAB_CXXFLAGS += -DLAB_LINK_THEN_RUN='"$(abspath $(LAB_LINK_THEN_RUN))"'

# A layer: its objects, compiled against its view of lab/, and its library.
# Header dependencies are what the compiler found (-MMD), so that a change to
# one header rebuilds only the files that include it.
# Each file compiled is named on a line of its own as it starts; V=1 shows
# the whole commands instead.
LAB_COMPILE = $(CXX) $(LAB_CXXFLAGS) $(CXXFLAGS) -MMD -MP
say = $(if $(filter 1,$(V)),,@printf '%s\n' '$1';)
define lab_layer
$(LAB_DIR)/$1/%.o: lab/$1/%.cpp $(LAB_PCH_MADE) | $(LAB_DIR)/include/$1/.made
	@mkdir -p $$(@D)
	$$(call say,lab: compiling $$<)$$(LAB_COMPILE) $$(LAB_PCH_USE) -I$(LAB_DIR)/include/$1 -c -o $$@ $$<
$(LAB_DIR)/lib$1.a: $(call lab_objects,$1)
	@rm -f $$@
	$$(call say,lab: archiving $$@)$$(AR) rcs $$@ $$^
endef
$(foreach l,$(LAB_LAYERS),$(eval $(call lab_layer,$l)))

$(LAB_DIR)/main.o: lab/main.cpp $(LAB_PCH_MADE) | $(LAB_DIR)/include/main/.made
	$(call say,lab: compiling $<)$(LAB_COMPILE) $(LAB_PCH_USE) -I$(LAB_DIR)/include/main -c -o $@ $<

# A layer's view of lab/: a folder of links to the layers it may use.
# It is made aside and moved into place whole, and a link is never followed
# (ln -n): two makes at once must not write a link into lab/ itself.
$(LAB_DIR)/include/%/.made: lab/lab.mk
	@rm -rf $(@D).new.$$$$ && mkdir -p $(@D).new.$$$$ && \
	 for layer in $(LAB_USES_$*); do ln -sfn '$(CURDIR)/lab/'$$layer $(@D).new.$$$$/$$layer; done && \
	 touch $(@D).new.$$$$/.made && rm -rf $(@D) && mv -T $(@D).new.$$$$ $(@D) || { rm -rf $(@D).new.$$$$; exit 1; }
.PRECIOUS: $(LAB_DIR)/include/%/.made

$(LAB_DIR):
	mkdir -p $@

-include $(wildcard $(LAB_DIR)/*.d $(LAB_DIR)/*/*.d)

.PHONY: lab

# ---- The exercise's facts, compiled into lab (lab/exercise/exercise.h) ----
# $(call linked_objects,PROGRAMS) is a shell command that prints, for each
# of PROGRAMS (as $(PROGRAMS) names them), a line "PROGRAM OBJECT...": the
# objects its recipe above links, in link order. They are read from the
# recipes themselves (make -n), so that they are written only there.
linked_objects = $(MAKE) -s -n -B -j1 --no-print-directory BUILD='$(BUILD)' OBJECTS='$(OBJECTS)' $1 2>/dev/null | \
                 awk -v programs='$1' 'BEGIN { split(programs, p, " "); for (k in p) wanted[p[k]] = 1 } \
                     { for (i = 1; i < NF; i++) if ($$i == "-o" && ($$(i + 1) in wanted)) { \
                           line = $$(i + 1); for (j = i + 2; j <= NF; j++) if ($$j ~ /\.o$$/) line = line " " $$j; \
                           print line } }'

# Everything lab knows of the exercise, from the Makefile: the modules and
# their sources, the programs and their objects in link order, where the
# objects are, and how lab check compiles a learner's module and links it
# the way the recipes do (with the exercise's own link flags, not the LDFLAGS
# lab is built with). exercise.o is rebuilt when any of it changes. The
# recipes are read only when lab is built, and then once (the variable sets
# itself to what it read).
LAB_LINK_ORDER = $(eval LAB_LINK_ORDER := $(shell $(call linked_objects,$(PROGRAMS)) | tr '\n' ';'))$(LAB_LINK_ORDER)
LAB_EXERCISE_DEFINES = -DLAB_MODULE_SOURCES='"$(MODULE_SOURCES)"' -DLAB_LINK_ORDER='"$(LAB_LINK_ORDER)"' \
                       -DLAB_OBJECTS_DIR='"$(abspath $(OBJECTS))"' -DLAB_DEFAULT_CC='"$(CC)"' \
                       -DLAB_DEFAULT_CXX='"$(CXX)"' -DLAB_LINK_FLAGS='"$(EXERCISE_LDFLAGS)"' \
                       -DLAB_LEARNER_COMPILE_FLAGS='"$(LEARNER_COMPILE_FLAGS)"'
$(LAB_DIR)/exercise/exercise.o: lab/exercise/exercise.cpp $(LAB_DIR)/exercise.cmd $(LAB_PCH_MADE) | $(LAB_DIR)/include/exercise/.made
	@mkdir -p $(@D)
	$(call say,lab: compiling $<)$(LAB_COMPILE) $(LAB_PCH_USE) -I$(LAB_DIR)/include/exercise $(LAB_EXERCISE_DEFINES) -c -o $@ $<
$(LAB_DIR)/exercise.cmd: FORCE | $(LAB_DIR)
	$(if $(filter-out $(subst ;, ,$(LAB_LINK_ORDER)),$(PROGRAMS)),$(error lab: cannot read which objects \
	    the Makefile's recipes link (make -n $(PROGRAMS)); run make $(PROGRAMS) to see what is wrong))
	$(call remember,$@,$(LAB_EXERCISE_DEFINES))

# ---- make explain: the report and the picture of each program ------------
# $(BUILD)/explain/<program>.txt (lab explain's report) and .html (a page
# drawing the layout and the relocations, with the report). Each program is
# explained with the objects its recipe above links, in the same order
# (linked_objects reads them from the recipe itself).
EXPLAIN_DIR   := $(BUILD)/explain
EXPLAINED     := $(foreach p,$(notdir $(PROGRAMS)),$(EXPLAIN_DIR)/$(p).txt $(EXPLAIN_DIR)/$(p).html)
objects_of_program = $$($(call linked_objects,$(BUILD)/$*) | cut -d ' ' -f 2-)

explain: lab
	@$(MAKE) --no-print-directory $(EXPLAINED)

$(EXPLAIN_DIR)/%.txt: $(BUILD)/% $(LAB) | $(EXPLAIN_DIR)
	@objects="$(objects_of_program)"; echo "$(LAB) explain $< $$objects >$@"; \
	    $(LAB) explain $< $$objects >$@

$(EXPLAIN_DIR)/%.html: $(BUILD)/% $(LAB) | $(EXPLAIN_DIR)
	@objects="$(objects_of_program)"; echo "$(LAB) explain --html $< $$objects >$@"; \
	    $(LAB) explain --html $< $$objects >$@

$(EXPLAIN_DIR):
	mkdir -p $@

.PHONY: explain

# ---- Fuzzing the reading path (not part of make check) --------------------
# `make fuzz` builds a libFuzzer target with clang++ and its sanitizers, seeds
# it with the shipped objects and the built programs, and runs it for
# FUZZ_SECONDS (findings are written to $(FUZZ_DIR), the corpus kept there).
FUZZ_CXX     ?= clang++
FUZZ_SECONDS ?= 600
FUZZ_DIR     := $(BUILD)/fuzz
FUZZ_TARGET  := $(FUZZ_DIR)/elf_fuzz
FUZZ_FLAGS   := -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined

# The reading path: the layers below explain and explain itself, and the
# exercise's facts the seeds are arranged by.
LAB_USES_fuzz := base exercise elf explain
FUZZ_SOURCES  := lab/fuzz/elf_fuzz.cpp $(foreach l,$(LAB_USES_fuzz),$(wildcard lab/$(l)/*.cpp))
$(FUZZ_TARGET): $(FUZZ_SOURCES) $(LAB_HEADERS) $(LAB_DIR)/exercise.cmd | $(FUZZ_DIR) $(LAB_DIR)/include/fuzz/.made
	$(FUZZ_CXX) $(FUZZ_FLAGS) -I$(LAB_DIR)/include/fuzz $(LAB_EXERCISE_DEFINES) -o $@ $(filter %.cpp,$^) $(LAB_LIBS)

# Seeds: each input's first byte says how the fuzz target uses the rest
# (see lab/fuzz/elf_fuzz.cpp): each program as itself, each object in its
# place in each program, each file read alone. Program k is the k-th of the
# recipes, as in lab/exercise/exercise.h.
fuzz: $(FUZZ_TARGET) $(PROGRAMS)
	@mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds $(FUZZ_DIR)/findings
	@k=0; $(call linked_objects,$(PROGRAMS)) | while read -r program objects; do \
	    prog=$$(basename $$program); j=0; \
	    { printf "\\$$(printf %03o $$((1 + 4 * k)))"; cat $$program; } >$(FUZZ_DIR)/seeds/$$prog; \
	    { printf '\000'; cat $$program; } >$(FUZZ_DIR)/seeds/$$prog.read; \
	    for object in $$objects; do \
	        m=$$(basename $$object .o); \
	        { printf "\\$$(printf %03o $$((2 + 4 * k + 32 * j)))"; cat $$object; } \
	            >$(FUZZ_DIR)/seeds/$$prog.$$m.o; \
	        { printf '\003'; cat $$object; } >$(FUZZ_DIR)/seeds/$$m.o.read; \
	        j=$$((j + 1)); \
	    done; k=$$((k + 1)); \
	done
	LAB_FUZZ_OBJECTS='$(abspath $(OBJECTS))' LAB_FUZZ_PROGRAMS='$(abspath $(BUILD))' \
	    $(FUZZ_TARGET) -max_total_time=$(FUZZ_SECONDS) -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds

$(FUZZ_DIR):
	mkdir -p $@

.PHONY: fuzz
