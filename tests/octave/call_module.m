function [x, n] = call_module(name, y, lambda, rho, maxIter, tol)
  % Calls module NAME with the given parameters and verbose 0, capturing and
  % discarding what it prints (volumeproxpar's dimension line).
  fn = str2func(name);
  evalc('[x, n] = fn(y, lambda, rho, maxIter, tol, 0);');
end
