# Developer entry points. Everything installs into the project-local library
# .lib/, built from a scratch copy of the tree so that no object file is
# left in (or reused from) src/.

R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
BUILD_COPY = tar --exclude=./.git --exclude=./.lib --exclude='*.o' --exclude='*.so' \
	-cf - . | tar -xf - -C

.PHONY: install test demo dev-warnings clean check-memory fuzz

install:
	@mkdir -p $(LIB)
	@tmp=$$(mktemp -d) && mkdir $$tmp/varkelt && $(BUILD_COPY) $$tmp/varkelt && \
	$(R) CMD INSTALL --no-multiarch -l $(LIB) $$tmp/varkelt > $$tmp/install.log 2>&1; \
	status=$$?; if [ $$status -ne 0 ]; then cat $$tmp/install.log; fi; \
	rm -rf $$tmp; if [ $$status -eq 0 ]; then echo "installed varkelt into $(LIB)"; fi; \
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
	R_MAKEVARS_USER=$$tmp/Makevars $(R) CMD INSTALL --no-test-load -l $$tmp/lib $$tmp/varkelt \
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
