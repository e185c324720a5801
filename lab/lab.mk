# The lab tool, $(BUILD)/lab. Included by the top-level Makefile.
#
# lab is not one of the exercise's objects: any C++17 compiler builds it
# (g++ or clang++), with libelf (elfutils) to read objects and programs. When
# there is no C++ compiler or no libelf here, `make` still links the
# programs and says once why lab is missing.
#
# Never add -Ilab: lab/elf.h would then hide the system's <elf.h>.

LAB_DIR      := $(BUILD)/lab.d
LAB          := $(BUILD)/lab
LAB_SOURCES  := $(wildcard lab/*.cpp)
LAB_OBJECTS  := $(patsubst lab/%.cpp,$(LAB_DIR)/%.o,$(LAB_SOURCES))
LAB_HEADERS  := $(wildcard lab/*.h)
LAB_CXXFLAGS := -std=c++17 -O2 -g -Wall -Wextra
LAB_LIBS     := -lelf

# Whether $(CXX) compiles C++17 with libelf's header (asked once per make).
LAB_BUILDABLE := $(shell printf '\043include <libelf.h>\n\043include <optional>\n' | \
                   $(CXX) -std=c++17 -fsyntax-only -x c++ - >/dev/null 2>&1 && echo yes)

ifeq ($(LAB_BUILDABLE),yes)
all: $(LAB)
else
all: lab-not-built
endif

lab-not-built:
	@echo "lab not built: it needs a C++17 compiler ($(CXX)) and libelf (Debian, Ubuntu: apt-get install g++ libelf-dev)" >&2

$(LAB): $(LAB_OBJECTS)
	$(CXX) $(LAB_CXXFLAGS) -o $@ $^ $(LAB_LIBS)

$(LAB_DIR)/%.o: lab/%.cpp $(LAB_HEADERS) | $(LAB_DIR)
	$(CXX) $(LAB_CXXFLAGS) $(CXXFLAGS) -c -o $@ $<

$(LAB_DIR):
	mkdir -p $@

.PHONY: lab-not-built
