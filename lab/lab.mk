# The lab tool, $(BUILD)/lab. Included by the top-level Makefile.
#
# lab is not one of the exercise's objects: any C++17 compiler builds it
# (g++ or clang++), with libelf (elfutils) to read objects and programs,
# libcsv for the teachers' class lists and results, and nlohmann's JSON for
# the autograder platforms' files. When any is missing here, `make` still
# links the programs and says once why lab is missing.
#
# Never add -Ilab: lab/elf.h would then hide the system's <elf.h>.

LAB_DIR      := $(BUILD)/lab.d
LAB          := $(BUILD)/lab
LAB_SOURCES  := $(wildcard lab/*.cpp)
LAB_OBJECTS  := $(patsubst lab/%.cpp,$(LAB_DIR)/%.o,$(LAB_SOURCES))
LAB_HEADERS  := $(wildcard lab/*.h)
LAB_CXXFLAGS := -std=c++17 -O2 -g -gdwarf-4 -Wall -Wextra
LAB_LIBS     := -lelf -lseccomp -lcsv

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

LAB_NOT_BUILT = echo "lab not built: it needs a C++17 compiler ($(CXX)) and its libraries (Debian, Ubuntu: apt-get install g++ libelf-dev libseccomp-dev libcsv-dev nlohmann-json3-dev)" >&2

# The teachers' subcommands find the exercise's sources, Makefile and guide in
# the checkout lab is built in (lab/checkout.h).
$(LAB_DIR)/checkout.o: LAB_CXXFLAGS += -DLAB_CHECKOUT='"$(CURDIR)"'

$(LAB): $(LAB_OBJECTS)
	$(CXX) $(LAB_CXXFLAGS) -o $@ $^ $(LAB_LIBS)

$(LAB_DIR)/%.o: lab/%.cpp $(LAB_HEADERS) | $(LAB_DIR)
	$(CXX) $(LAB_CXXFLAGS) $(CXXFLAGS) -c -o $@ $<

$(LAB_DIR):
	mkdir -p $@

.PHONY: lab

# lab check compiles and links a learner's work the way the recipes above do
# (with the exercise's own link flags, not the LDFLAGS lab is built with), with
# the objects they link: both are compiled in, and check.o is rebuilt when
# they change.
LAB_CHECK_DEFINES := -DLAB_OBJECTS_DIR='"$(abspath $(OBJECTS))"' -DLAB_DEFAULT_CC='"$(CC)"' \
                     -DLAB_DEFAULT_CXX='"$(CXX)"' -DLAB_LINK_FLAGS='"$(EXERCISE_LDFLAGS)"'
$(LAB_DIR)/check.o: LAB_CXXFLAGS += $(LAB_CHECK_DEFINES)
$(LAB_DIR)/check.o: $(LAB_DIR)/check.cmd
$(LAB_DIR)/check.cmd: FORCE
	$(call remember,$@,$(LAB_CHECK_DEFINES))

# ---- make explain: the report and the picture of each program ------------
# $(BUILD)/explain/<program>.txt (lab explain's report) and .html (a page
# drawing the layout and the relocations, with the report). Each program is
# explained with the objects its recipe above links, in the same order: they
# are read from the recipe itself (make -n), so they are written only there.
EXPLAIN_DIR   := $(BUILD)/explain
EXPLAINED     := $(foreach p,$(notdir $(PROGRAMS)),$(EXPLAIN_DIR)/$(p).txt $(EXPLAIN_DIR)/$(p).html)
linked_objects = $$($(MAKE) -s -n -B --no-print-directory $(BUILD)/$* 2>/dev/null | \
                   awk '/ -o $(subst /,\/,$(BUILD))\/$* /{for (i = 1; i <= NF; i++) if ($$i ~ /\.o$$/) printf "%s ", $$i}')

explain: lab
	@$(MAKE) --no-print-directory $(EXPLAINED)

$(EXPLAIN_DIR)/%.txt: $(BUILD)/% $(LAB) | $(EXPLAIN_DIR)
	@objects="$(linked_objects)"; echo "$(LAB) explain $< $$objects >$@"; \
	    $(LAB) explain $< $$objects >$@

$(EXPLAIN_DIR)/%.html: $(BUILD)/% $(LAB) | $(EXPLAIN_DIR)
	@objects="$(linked_objects)"; echo "$(LAB) explain --html $< $$objects >$@"; \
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

$(FUZZ_TARGET): lab/fuzz/elf_fuzz.cpp lab/elf.cpp lab/files.cpp lab/reloc.cpp lab/eh_frame.cpp lab/text.cpp $(wildcard lab/explain*.cpp) lab/options.cpp $(LAB_HEADERS) | $(FUZZ_DIR)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -o $@ $(filter %.cpp,$^) $(LAB_LIBS)

# Seeds: each input's first byte says how the fuzz target uses the rest
# (see lab/fuzz/elf_fuzz.cpp): each program as itself, each object in its
# place in each program, each file read alone.
fuzz: $(FUZZ_TARGET) $(PROGRAMS)
	@mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds $(FUZZ_DIR)/findings
	@k=0; for p in main_prog:main phase1_prog:main,phase1 phase2_prog:main,phase2 \
	        phase3_prog:main,phase3,phase3_patch phase4_prog:main,phase4; do \
	    prog=$${p%%:*}; j=0; \
	    { printf "\\$$(printf %03o $$((1 + 4 * k)))"; cat $(BUILD)/$$prog; } >$(FUZZ_DIR)/seeds/$$prog; \
	    { printf '\000'; cat $(BUILD)/$$prog; } >$(FUZZ_DIR)/seeds/$$prog.read; \
	    for m in $$(echo $${p#*:} | tr , ' '); do \
	        { printf "\\$$(printf %03o $$((2 + 4 * k + 32 * j)))"; cat $(OBJECTS)/$$m.o; } \
	            >$(FUZZ_DIR)/seeds/$$prog.$$m.o; \
	        { printf '\003'; cat $(OBJECTS)/$$m.o; } >$(FUZZ_DIR)/seeds/$$m.o.read; \
	        j=$$((j + 1)); \
	    done; k=$$((k + 1)); \
	done
	LAB_FUZZ_OBJECTS='$(abspath $(OBJECTS))' LAB_FUZZ_PROGRAMS='$(abspath $(BUILD))' \
	    $(FUZZ_TARGET) -max_total_time=$(FUZZ_SECONDS) -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds

$(FUZZ_DIR):
	mkdir -p $@

.PHONY: fuzz
