# The lab tool, $(BUILD)/lab. Included by the top-level Makefile.
