// The bytes of lab's program that links and then runs a learner's program
// inside one sandbox (system/inside/link_then_run.cpp), carried in lab so
// that lab is all there is to install: the Makefile compiles that program
// first and names it in LAB_LINK_THEN_RUN.
#include "system/link_then_run_image.h"

#ifndef LAB_LINK_THEN_RUN
#error "LAB_LINK_THEN_RUN names the compiled link_then_run (lab/lab.mk)"
#endif

asm(".section .rodata\n"
    ".global lab_link_then_run_bytes\n"
    ".global lab_link_then_run_end\n"
    ".balign 16\n"
    "lab_link_then_run_bytes:\n"
    ".incbin \"" LAB_LINK_THEN_RUN "\"\n"
    "lab_link_then_run_end:\n"
    ".previous\n");

extern "C" const char lab_link_then_run_bytes[], lab_link_then_run_end[];

namespace lab {

std::string_view link_then_run_image()
{
    return {lab_link_then_run_bytes, static_cast<size_t>(lab_link_then_run_end - lab_link_then_run_bytes)};
}

}  // namespace lab
