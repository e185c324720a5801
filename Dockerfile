# The lab in a container, for a learner on any laptop (macOS, Windows, Linux;
# emulated on Apple silicon): Debian on x86-64 with binutils, gcc, the four
# linkers (GNU ld, gold, lld, mold), gdb and build/lab built, the checkout in
# /lab. The packages are packages.txt's (learn, lab, check, container).
#
#   docker build --platform linux/amd64 -t lab . && docker run --platform linux/amd64 -it --rm lab
#
# BASE: any Debian image, Debian 12 or newer.
ARG BASE=debian:bookworm
FROM ${BASE}
COPY packages.txt /lab/packages.txt
COPY tests/setup.sh /lab/tests/setup.sh
RUN bash /lab/tests/setup.sh "the lab's image" learn lab check container && rm -rf /var/lib/apt/lists/*
COPY . /lab
WORKDIR /lab
# Everything built once here, so that make run and build/lab start at once:
# into /opt/lab-build, which build/ names, so that a container that mounts a
# checkout of its own on /lab (.devcontainer/) finds it built too.
RUN mkdir /opt/lab-build && ln -s /opt/lab-build build && make --no-print-directory -j"$(nproc)" all build/lab
CMD ["bash"]
