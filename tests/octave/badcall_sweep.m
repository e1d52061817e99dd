function [tried, refused] = badcall_sweep(name, layout)
  % Calls the module `name` in every malformed or extreme way of the table
  % below, in this Octave process: each call must either raise the error
  % whose identifier the table names (printing nothing), or do what the
  % module documents: return outputs of the right shape, printing only the lines
  % due, or for a 3-D module turn away data without three dimensions with
  % its console line and no output. No call may change its inputs.
  % layout '2-D': the image is size(y, 1) x (the other extents), classes
  % are checked first; '3-D': exactly three dimensions, checked before the
  % class. Records one tvtest check per call; returns the number of calls
  % made and of calls refused with an error.
  fn = str2func(name);
  switch layout
    case '2-D', y = reshape(mod((1:20) * 0.37, 1), 4, 5);
    case '3-D', y = reshape(mod((1:24) * 0.37, 1), 4, 3, 2);
    otherwise, error('badcall_sweep:layout', 'unknown layout %s', layout);
  end
  good = {y, 0.1, 1, 3, [1e-3 1e-3], 0};
  pass = [1e3 1e3];  % tolerances that pass in the first iteration
  calls = {};

  % Numbers of inputs 0..7 and of outputs 0..3.
  for nin = 0:7
    for nout = 0:3
      args = [good, {struct('extra', 1)}];
      expect = '';
      if nin < 6
        expect = 'nargin';
      elseif nout > 2
        expect = 'nargout';
      end
      calls{end + 1} = make_call(sprintf('%d inputs, %d outputs', nin, nout), args(1:nin), nout, expect);
    end
  end

  % The data: every class in every shape, then the extents at the limit.
  shapes = {[0 0], [1 1], [2 3 2], [0 5], [5 0], [1 7], [7 1], [2 0 3], [3 1 1 2]};
  kinds = {'double', 'single', 'int32', 'uint8', 'logical', 'char', 'complex', 'sparse', 'cell', 'struct', 'function'};
  for k = 1:numel(kinds)
    for s = 1:numel(shapes)
      [value, ok] = data_of_kind(kinds{k}, shapes{s});
      if ~ok, continue; end
      calls{end + 1} = make_call(sprintf('%s y of size %s', kinds{k}, mat2str(shapes{s})), ...
                                 with_arg(good, 1, value), mod(s, 3), data_outcome(layout, value));
    end
  end
  special = {[NaN 1; Inf -Inf], [realmax -realmax; 1e-310 -0], 1e300 * ones(3), -0};
  for s = 1:numel(special)
    value = special{s};
    if strcmp(layout, '3-D'), value = repmat(value, [1 1 2]); end
    calls{end + 1} = make_call(sprintf('y with extreme values %d', s), with_arg(good, 1, value), 2, '');
  end
  % Extents beyond the signed 32-bit range, on arrays without elements that
  % cost no memory: refused before anything is allocated, unless the
  % module's reading of the extents keeps it in range (to a 2-D module a
  % 3 x 0 x 2^31 array is a 3 x 0 image).
  for dims = {[0 2^31], [2^31 0], [0 2^20 2^12], [0 2^31 - 1 2], [2^31 0 1], [3 0 2^31]}
    value = zeros(dims{1});
    calls{end + 1} = make_call(sprintf('y of size %s', mat2str(size(value))), ...
                               with_arg(good, 1, value), 2, data_outcome(layout, value));
  end

  % The tolerance vector.
  tolerances = {{[], 'invalidTolerance'}, {zeros(1, 0), 'invalidTolerance'}, {zeros(0, 2), 'invalidTolerance'}, ...
                {1e-3, 'invalidTolerance'}, {single([1e-3 1e-3]), 'invalidTolerance'}, ...
                {int32([1 1]), 'invalidTolerance'}, {[true true], 'invalidTolerance'}, {'ab', 'invalidTolerance'}, ...
                {{1e-3, 1e-3}, 'invalidTolerance'}, {struct('a', {1, 2}), 'invalidTolerance'}, ...
                {[1e-3 1e-3] + 1i, 'invalidTolerance'}, {sparse([1e-3 1e-3]), 'invalidTolerance'}, ...
                {[1e-3 1e-3 5], ''}, {[1e-3; 1e-3], ''}, {zeros(2, 2), ''}, {[NaN NaN], ''}, ...
                {[Inf Inf], ''}, {[-1 -1], ''}, {[1e308 -1e308], ''}};
  for t = 1:numel(tolerances)
    calls{end + 1} = make_call(sprintf('tolerance %s', describe(tolerances{t}{1})), ...
                               with_arg(good, 5, tolerances{t}{1}), 2, tolerances{t}{2});
  end

  % lambda, rho, maxIter and verbose: non-finite, empty, huge, negative, and
  % of every class. Any real, full numeric or logical array with an element
  % is read through its first element. lambda must not be negative (NaN
  % passes and propagates), rho must be finite and positive with a finite
  % reciprocal (5e-324 has none); those values are refused with the
  % parameter's identifier, as are the wrong kinds.
  values = {NaN, Inf, -Inf, 1e300, realmax, -1, -1e300, 0, -0, 0.5, 2^31, 2^63, 3e9, 5e-324, ...
            int32(2), uint8(3), single(0.25), true, false, [0.2 7], int8(-5), intmax('int64')};
  refusedKinds = {[], zeros(0, 3), 'a', {1}, struct('v', 1), 1 + 1i, sparse(1), @sin, single([])};
  parameters = {{2, 'invalidLambda', @(v) v < 0}, {3, 'invalidRho', @(v) ~(v > 0 && v < Inf && 1 / v < Inf)}, ...
                {4, 'invalidMaxIter', @(v) false}, {6, 'invalidVerbose', @(v) false}};
  for q = 1:numel(parameters)
    slot = parameters{q}{1};
    refusedValue = parameters{q}{3};
    base = good;
    if slot == 4
      base{5} = pass;  % an unbounded maxIter must still end at once
    end
    for v = 1:numel(values)
      expect = '';
      if refusedValue(double(values{v}(1))), expect = parameters{q}{2}; end
      calls{end + 1} = make_call(sprintf('input %d = %s', slot, describe(values{v})), ...
                                 with_arg(base, slot, values{v}), 1 + mod(v, 2), expect);
    end
    for v = 1:numel(refusedKinds)
      calls{end + 1} = make_call(sprintf('input %d = %s', slot, describe(refusedKinds{v})), ...
                                 with_arg(base, slot, refusedKinds{v}), 2, parameters{q}{2});
    end
  end

  evalc('[before, countBefore] = fn(good{:});');
  tried = 0;
  refused = 0;
  for c = 1:numel(calls)
    call = calls{c};
    [ok, detail, wasRefused] = run_call(fn, name, layout, call);
    tvtest(sprintf('%s: %s', name, call.label), ok, detail);
    tried = tried + 1;
    refused = refused + wasRefused;
  end
  % Still working, and to the bit as before the sweep.
  evalc('[after, countAfter] = fn(good{:});');
  tvtest(sprintf('%s: same result after the sweep', name), same_bits(before, after) && countBefore == countAfter);
end

function call = make_call(label, args, nout, expect)
  call = struct('label', label, 'nout', nout, 'expect', expect);
  call.args = args;
end

function args = with_arg(args, slot, value)
  args{slot} = value;
end

function [ok, detail, wasRefused] = run_call(fn, name, layout, call)
  % Makes one call and judges it; an unexpected error is a failed check, not
  % the end of the sweep.
  before = snapshot(call.args);
  [outputs, console, err] = call_with_outputs(fn, call.nout, call.args);
  after = snapshot(call.args);
  wasRefused = ~isempty(err) && strncmp(err.identifier, [name ':'], numel(name) + 1);
  ok = numel(before) == numel(after) && all(before == after);
  detail = '(an input was changed)';
  if ~ok, return; end
  ok = false;
  switch call.expect
    case ''
      if isempty(err)
        [ok, detail] = check_outputs(layout, call, outputs, console);
      else
        detail = sprintf('(unexpected error "%s": %s)', err.identifier, err.message);
      end
    case 'dimensions'
      % Turned away with a line and no output: the host then has nothing to
      % assign, which it reports itself when an output was asked for.
      line = sprintf('The dimension should be 3...%d\n', ndims(call.args{1}));
      ok = strcmp(console, line) && isempty(outputs) && ~wasRefused && (call.nout == 0) == isempty(err);
      detail = sprintf('(expected the line "%s" and no output; printed "%s", %d outputs, error "%s")', ...
                       strtrim(line), console, numel(outputs), describe_error(err));
    otherwise
      id = sprintf('%s:%s', name, call.expect);
      ok = ~isempty(err) && strcmp(err.identifier, id) && isempty(console);
      detail = sprintf('(expected %s and no console line; error "%s", printed "%s")', ...
                       id, describe_error(err), console);
  end
end

function text = describe_error(err)
  if isempty(err)
    text = 'none';
  else
    text = sprintf('%s: %s', err.identifier, err.message);
  end
end

function [outputs, console, err] = call_with_outputs(fn, nout, args)
  % Calls with exactly nout outputs named (a cs-list of a cell would hide an
  % output that the module failed to set). nout = 0 is a call as a
  % statement: the first output, if any, goes to ans. What the call prints
  % is kept, also when it raises an error.
  err = [];
  clear ans;
  switch nout
    case 0, console = evalc('try, fn(args{:}); catch err, end');
    case 1, console = evalc('try, [o1] = fn(args{:}); catch err, end');
    case 2, console = evalc('try, [o1, o2] = fn(args{:}); catch err, end');
    otherwise, console = evalc('try, [o1, o2, o3] = fn(args{:}); catch err, end');
  end
  outputs = {};
  if nout == 0 && exist('ans', 'var')
    outputs = {ans};
  end
  for k = 1:nout
    if exist(sprintf('o%d', k), 'var')
      outputs{end + 1} = eval(sprintf('o%d', k));
    end
  end
end

function [ok, detail] = check_outputs(layout, call, outputs, console)
  y = call.args{1};
  preamble = '';
  switch layout
    case '2-D'
      expected = [size(y, 1), prod(size(y)(2:end))];
    case '3-D'
      expected = size(y);
      preamble = sprintf('The dimensions are %d x %d x %d\n', size(y));
  end
  ok = false;
  if numel(outputs) ~= max(call.nout, 1)
    detail = sprintf('(%d outputs for %d requested)', numel(outputs), call.nout);
    return;
  end
  x = outputs{1};
  if ~(isa(x, 'double') && isreal(x) && ~issparse(x) && isequal(size(x), expected))
    detail = sprintf('(first output is %s %s, expected double %s)', class(x), mat2str(size(x)), mat2str(expected));
    return;
  end
  if call.nout >= 2
    n = outputs{2};
    if ~(isa(n, 'double') && isreal(n) && isequal(size(n), [1 1]) && n >= 0 && n == fix(n) && n < 2^31)
      detail = sprintf('(count %s is not a 1 x 1 whole number)', mat2str(n));
      return;
    end
  end
  if ~isempty(preamble) && ~strncmp(console, preamble, numel(preamble))
    detail = sprintf('(expected the line "%s" first; printed "%s")', strtrim(preamble), console);
    return;
  end
  console = console(numel(preamble) + 1:end);
  % Stopping-test lines appear exactly when verbose is at least 1 (values
  % beyond the 32-bit range, Inf included, print too; NaN does not).
  v = double(call.args{6}(1));
  printing = v >= 1;
  lines = strsplit(strtrim(console), "\n");
  wellFormed = all(cellfun(@(l) ~isempty(regexp(l, ...
      '^(DualError|PriError) and Resideual is -?(\d+\.\d{6}|inf|nan|-nan) -?(\d+\.\d{6}|inf|nan|-nan)$', 'once')), lines));
  if printing ~= ~isempty(console) || (printing && ~wellFormed)
    detail = sprintf('(verbose %g printed "%s")', v, console);
    return;
  end
  ok = true;
  detail = '';
end

function expect = data_outcome(layout, y)
  % What the module must make of data y in an otherwise valid call: '' (a
  % result), 'dimensions' (turned away with a line) or an error reason.
  limit = 2^31 - 1;
  d = size(y);
  if strcmp(layout, '3-D') && numel(d) ~= 3
    expect = 'dimensions';
  elseif ~(isa(y, 'double') && isreal(y) && ~issparse(y))
    expect = 'invalidY';
  elseif strcmp(layout, '2-D') && (d(1) > limit || prod(d(2:end)) > limit || prod(d) > limit)
    expect = 'tooLarge';
  elseif strcmp(layout, '3-D') && (any(d > limit) || d(1) * d(2) > limit || d(2) * d(3) > limit ...
                                   || d(1) * d(3) > limit || prod(d) > limit)
    expect = 'tooLarge';
  else
    expect = '';
  end
end

function [value, ok] = data_of_kind(kind, dims)
  % An array of the given class and extents with varied contents; ok is
  % false for combinations that cannot exist (N-D sparse arrays).
  ok = true;
  base = reshape(mod((1:prod(dims)) * 0.61, 1) - 0.3, [dims, 1]);
  switch kind
    case 'double',   value = base;
    case 'single',   value = single(base);
    case 'int32',    value = int32(base * 100);
    case 'uint8',    value = uint8(base * 100);
    case 'logical',  value = base > 0;
    case 'char',     value = char(65 + floor(base * 20 + 6));
    case 'complex',  value = complex(base, -base);
    case 'sparse'
      ok = numel(dims) == 2;
      value = sparse(base);
    case 'cell',     value = num2cell(base);
    case 'struct',   value = struct('v', num2cell(base));
    case 'function'
      ok = isequal(dims, [1 1]);
      value = @sin;
  end
end

function s = snapshot(v)
  % Class, shape and every stored bit of v as one fresh byte vector: two
  % snapshots differ when v's data was written, even through data that
  % Octave shares between copies of an array.
  s = [uint8(class(v)), 0, typecast(double(size(v)), 'uint8')];
  if iscell(v)
    parts = cellfun(@snapshot, v(:)', 'UniformOutput', false);
    s = [s, parts{:}];
  elseif isstruct(v)
    values = struct2cell(v(:));
    parts = cellfun(@snapshot, values(:)', 'UniformOutput', false);
    s = [s, uint8(strjoin(fieldnames(v)', ',')), parts{:}];
  elseif isa(v, 'function_handle')
    s = [s, uint8(func2str(v))];
  elseif issparse(v)
    [i, j, x] = find(v);
    s = [s, 1, typecast([i(:); j(:)]', 'uint8'), snapshot(full(x))];
  elseif ischar(v) || islogical(v)
    s = [s, typecast(double(v(:))', 'uint8')];
  elseif iscomplex(v)
    s = [s, 2, typecast(real(v(:))', 'uint8'), typecast(imag(v(:))', 'uint8')];
  else
    s = [s, typecast(v(:)', 'uint8')];
  end
end

function text = describe(v)
  if isa(v, 'function_handle')
    text = func2str(v);
  elseif iscell(v) || isstruct(v) || isempty(v)
    text = sprintf('%s of size %s', class(v), mat2str(size(v)));
  elseif ischar(v)
    text = ['''', v, ''''];
  elseif issparse(v)
    text = sprintf('sparse %s', mat2str(full(v)));
  else
    text = sprintf('%s %s', class(v), mat2str(v));
  end
end
