function tvtest_summary()
  % Prints the closing count line and exits non-zero on any failure.
  global TVTEST_PASSED TVTEST_FAILED
  if isempty(TVTEST_PASSED), TVTEST_PASSED = 0; TVTEST_FAILED = 0; end
  fprintf('%d passed, %d failed\n', TVTEST_PASSED, TVTEST_FAILED);
  if TVTEST_FAILED > 0 || TVTEST_PASSED == 0
    exit(1);
  end
end
