function [x, n] = call_quietly(name, y)
  % Calls module NAME on y with fixed parameters (lambda 0.1, rho 1.2,
  % 40 iterations, tolerances 1e-4), capturing and discarding what it prints.
  fn = str2func(name);
  evalc('[x, n] = fn(y, 0.1, 1.2, 40, [1e-4 1e-4], 0);');
end
