function [printed, x, n] = captured(fn)
  % Calls fn for two outputs and returns what it printed as well.
  printed = evalc('[x, n] = fn();');
end
