function [x, n] = evalc_free(name, y)
  % Calls module NAME on y with fixed parameters, discarding what it prints.
  fn = str2func(name);
  evalc('[x, n] = fn(y, 0.1, 1.2, 40, [1e-4 1e-4], 0);');
end
