# How the exercise's objects were compiled, and how a learner's own modules
# are. Included by the top-level Makefile.
# [teacher's copy only]
# And making the shipped objects from the sources: `make objects`, for
# teachers and maintainers.
# [end of teacher's copy only]
#
# What decides the objects' bytes, pinned so that neither a compiler's
# defaults (some distributions turn on hardening) nor CXXFLAGS of yours can
# change them; these come after your CXXFLAGS:
#   -O0                       the unoptimised code the exercise shows
#   -fno-pie                  position-dependent code: absolute 32-bit
#                             addresses to data, for a fixed-address program
#   -fstack-protector-strong  the stack guard in phases 3 and 4
#   -fno-exceptions -fno-rtti plain C-like objects, no C++ runtime needed
#   -fjump-tables             phase 4's switch becomes a table of code addresses
#   -fcf-protection=none -fno-stack-clash-protection -U_FORTIFY_SOURCE
#                             no hardening code (endbr64, stack probes)
#   -std=gnu++17 -march=x86-64 -mtune=generic -fplt -fasynchronous-unwind-tables
#   -fno-lto -fno-function-sections -fno-data-sections
#                             the dialect, instructions and sections of the
#                             reference build, whatever the compiler's defaults
#   -ffile-prefix-map         no path of the checkout in a -g build
EXERCISE_CXXFLAGS := -O0 -fno-pie -fstack-protector-strong -fno-exceptions -fno-rtti \
                     -fjump-tables -fcf-protection=none -fno-stack-clash-protection \
                     -U_FORTIFY_SOURCE -std=gnu++17 -march=x86-64 -mtune=generic -fplt \
                     -fasynchronous-unwind-tables -fno-lto -fno-function-sections \
                     -fno-data-sections -ffile-prefix-map=$(CURDIR)=.
COMPILE = $(CXX) $(CXXFLAGS) $(EXERCISE_CXXFLAGS) -c

# How lab check compiles a learner's own module (tasks 3 and 5, in C or
# C++) before linking it with the shipped objects:
#   -O0 -fno-pie  as the shipped modules were: plain code, absolute 32-bit
#                 addresses to data, for a fixed-address program
#   -fno-common   a variable defined without an initialiser is an ordinary
#                 definition in .bss, never a common symbol, whatever the
#                 compiler's default
LEARNER_COMPILE_FLAGS := -c -O0 -fno-pie -fno-common

# The modules, and where each one's source is under $(SOURCES).
MODULE_SOURCES := main/main.cpp phases/phase1.cpp phases/phase2.cpp phases/phase3.cpp \
                  phases/phase3_patch.cpp phases/phase4.cpp
MODULES  := $(basename $(notdir $(MODULE_SOURCES)))
COMPILED := $(MODULES:%=$(BUILD)/objects/%.o)

# Where the sources are: the checkout's main/ and phases/, or another folder
# laid out the same way (lab variant writes a learner's sources into one and
# compiles them with SOURCES=that-folder OBJECTS=where-they-go).
SOURCES ?= .

# [teacher's copy only] (lab handout leaves it out: a learner's handout has no sources)
# Copies into objects/ only what differs, so an unchanged object keeps its
# date and nothing is relinked for nothing.
objects: $(COMPILED)
	@for o in $(MODULES); do \
	    cmp -s $(BUILD)/objects/$$o.o $(OBJECTS)/$$o.o || \
	        { cp $(BUILD)/objects/$$o.o $(OBJECTS)/$$o.o && echo "updated $(OBJECTS)/$$o.o"; }; \
	done

# Each object from its source: $(BUILD)/objects/phase1.o from phases/phase1.cpp.
$(foreach s,$(MODULE_SOURCES),$(eval $(BUILD)/objects/$(notdir $(s:.cpp=.o)): $(SOURCES)/$s))
$(COMPILED): $(BUILD)/objects/compile.cmd $(BUILD)/objects/compiler-ok
	$(COMPILE) -o $@ $(filter %.cpp,$^)

# A copy of the checkout without the sources (main/, phases/) cannot make them.
$(SOURCES)/main/%.cpp $(SOURCES)/phases/%.cpp:
	@echo "make objects: there is no $@ here: the objects are made from the sources (main/, phases/), which this copy does not have; the objects in $(OBJECTS)/ are unchanged." >&2; exit 2

# The compile command make objects uses, once the compiler is known to be
# able to make the exercise's objects: lab variant asks for it once and runs
# it on many learners' sources, both cores at a time.
compile-command: $(BUILD)/objects/compiler-ok
	@printf '%s\n' '$(subst ','\'',$(COMPILE))'

$(BUILD)/objects/compile.cmd: FORCE
	$(call remember,$@,$(COMPILE))

# Stops before compiling, naming the compiler, when it cannot make the
# exercise's objects; the shipped objects stay as they are. Which fault it
# was, and the compiler's names, go to compiler-fault as KEY=VALUE lines too,
# for lab variant to say in its own words.
$(BUILD)/objects/compiler-ok: $(BUILD)/objects/compile.cmd
	@fault=$(BUILD)/objects/compiler-fault; rm -f "$$fault"; \
	version=$$($(CXX) -dM -E -x c++ /dev/null 2>/dev/null | \
	    awk '/define __clang__ /{c=1} /define __GNUC__ /{g=$$3} END{print (c ? "clang" : g)}'); \
	found=$$($(CXX) --version 2>/dev/null | head -n 1); \
	if [ -z "$$found" ]; then \
	    printf 'fault=no-compiler\ncompiler=%s\n' '$(subst ','\'',$(CXX))' >"$$fault"; \
	    echo "make objects: no C++ compiler '$(CXX)' here. Install g++ 12 or newer (Debian, Ubuntu: apt-get install g++) and run make objects again; objects/ is unchanged." >&2; exit 2; \
	elif [ -z "$$version" ] || [ "$$version" = clang ] || [ "$$version" -lt 12 ] 2>/dev/null; then \
	    printf 'fault=wrong-compiler\ncompiler=%s\nfound=%s\n' '$(subst ','\'',$(CXX))' "$$found" >"$$fault"; \
	    echo "make objects: $(CXX) is $$found, which cannot make the exercise's objects (it gives other instructions, relocations and sections). Use g++ 12 or newer: make objects CXX=g++-12 (or any g++ >= 12); objects/ is unchanged." >&2; exit 2; \
	fi; touch $@

.PHONY: objects compile-command
# [end of teacher's copy only]
