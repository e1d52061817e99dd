function results = run_calls(calls)
  % Runs each call of the struct array calls (module, y, args) on whichever
  % module the path holds; one row per call: console text, result, count.
  results = cell(numel(calls), 3);
  for i = 1:numel(calls)
    fn = str2func(calls(i).module);
    [results{i, 1}, results{i, 2}, results{i, 3}] = captured(@() fn(calls(i).y, calls(i).args{:}));
  end
end
