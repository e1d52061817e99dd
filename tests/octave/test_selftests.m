% The self-tests in each module's help file and in tvdenoise.m (the %!test and %!error blocks
% that "test planarprox" runs for a user), against the modules make built.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
% The modules, and the front-end that runs on them.
modules = [strsplit(getenv('TVPROX_MODULES'), ','), {'tvdenoise'}];
for i = 1:numel(modules)
  name = modules{i};
  [passed, total] = test(name, 'quiet', stdout);
  tvtest(sprintf('%s: its self-tests pass (%d of %d)', name, passed, total), total >= 3 && passed == total);
end
tvtest_summary();
