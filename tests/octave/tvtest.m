function tvtest(name, ok, detail)
  % Records one check of the Octave tests; prints the failures as they happen.
  global TVTEST_PASSED TVTEST_FAILED
  if isempty(TVTEST_PASSED), TVTEST_PASSED = 0; TVTEST_FAILED = 0; end
  if ok
    TVTEST_PASSED = TVTEST_PASSED + 1;
  else
    TVTEST_FAILED = TVTEST_FAILED + 1;
    if nargin < 3, detail = ''; end
    fprintf('FAILED: %s %s\n', name, detail);
  end
end
