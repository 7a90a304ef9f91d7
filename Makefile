# Developer entry points. Everything installs into the project-local library
# .lib/, built from a scratch copy of the tree so that no object file is
# left in (or reused from) src/.

R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
# Compile jobs for R CMD INSTALL: every core unless JOBS is given.
JOBS ?= $(shell nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
# The installed copy is current while nothing it is built from is newer than
# this stamp. Directories are listed too, so a removed file also counts.
STAMP := $(LIB)/.varkelt-installed
INSTALLED_FROM := DESCRIPTION NAMESPACE $(shell find src R man inst ! -name '*.o' ! -name '*.so' ! -name '*.dll' 2>/dev/null)
BUILD_COPY = tar --exclude=./.git --exclude=./.lib --exclude='*.o' --exclude='*.so' \
	-cf - . | tar -xf - -C

.PHONY: install reinstall test demo dev-warnings clean check-memory fuzz

# Installs only when the copy in .lib is older than its sources;
# `make reinstall` installs regardless.
install: $(STAMP)

reinstall:
	@rm -f $(STAMP)
	@$(MAKE) --no-print-directory install

$(STAMP): $(INSTALLED_FROM)
	@tools/check-sources.sh > /dev/null || tools/check-sources.sh
	@mkdir -p $(LIB) && rm -f $(STAMP)
	@tmp=$$(mktemp -d) && mkdir $$tmp/varkelt && $(BUILD_COPY) $$tmp/varkelt && \
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-multiarch -l $(LIB) $$tmp/varkelt > $$tmp/install.log 2>&1; \
	status=$$?; if [ $$status -ne 0 ]; then cat $$tmp/install.log; fi; \
	rm -rf $$tmp; if [ $$status -eq 0 ]; then touch $(STAMP); echo "installed varkelt into $(LIB) ($(JOBS) compile jobs)"; fi; \
	exit $$status

test: install
	@$(RSCRIPT) tools/run-tests.R $(LIB) tests/testthat

# The main job: a linear and a cross-validated logistic fit on MASS::birthwt;
# the plots go to out/.
demo: install
	@mkdir -p out && cd out && R_LIBS=$(LIB) $(RSCRIPT) ../inst/scripts/birthwt.R

# Full rebuild with -Wall -Wextra through a temporary user Makevars (the
# package's own src/Makevars is untouched); any compiler warning fails.
dev-warnings:
	@tmp=$$(mktemp -d) && mkdir $$tmp/varkelt $$tmp/lib && $(BUILD_COPY) $$tmp/varkelt && \
	printf 'CFLAGS += -Wall -Wextra\nCXXFLAGS += -Wall -Wextra\nCXX11FLAGS += -Wall -Wextra\nCXX14FLAGS += -Wall -Wextra\nCXX17FLAGS += -Wall -Wextra\n' \
		> $$tmp/Makevars && \
	MAKEFLAGS=-j$(JOBS) R_MAKEVARS_USER=$$tmp/Makevars $(R) CMD INSTALL --no-test-load -l $$tmp/lib $$tmp/varkelt \
		> $$tmp/build.log 2>&1; status=$$?; \
	if [ $$status -ne 0 ]; then cat $$tmp/build.log; echo "dev-warnings: build failed"; \
	elif grep -q 'warning:' $$tmp/build.log; then \
		grep 'warning:' $$tmp/build.log | sort | uniq -c; \
		echo "dev-warnings: compiler warnings found (count, location, text above)"; status=1; \
	else echo "dev-warnings: no compiler warnings"; fi; \
	rm -rf $$tmp; exit $$status

# The test suite under valgrind memcheck and against an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and 1000 stops of every kind in one
# session (tools/check-memory.sh). MEMCHECK picks a subset of
# "valgrind asan abort"; MEMCHECK_TESTS a subset of the test files.
MEMCHECK ?=
check-memory:
	@tools/check-memory.sh $(MEMCHECK)

# Coverage-guided fuzzing of the kernels and drivers for FUZZ_SECONDS
# (tools/fuzz/run.sh; build, corpus and findings under out/fuzz).
FUZZ_SECONDS ?= 60
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz/run.sh

clean:
	rm -rf $(LIB)
	find src -name '*.o' -delete
	rm -f src/*.so src/*.dll
