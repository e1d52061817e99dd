function three_outputs(fn, varargin)
  % Calls fn asking for three outputs (no module gives more than two).
  [a, b, c] = fn(varargin{:});
end
