function tvtest_error(name, id, fn)
  % Checks that calling fn raises an error with the identifier id.
  try
    fn();
    tvtest(name, false, sprintf('(no error, expected %s)', id));
  catch err
    tvtest(name, strcmp(err.identifier, id), sprintf('(got "%s": %s)', err.identifier, err.message));
  end
end
