% The Octave package as a user gets it: pkg install of the tarball that make
% dist writes, in a temporary folder with a temporary prefix and package
% lists, so that the user's own packages are untouched. The installed
% functions must give the make build's results bit for bit and console lines
% byte for byte, pass their self-tests (pkg test and test on each), and
% pkg uninstall must remove them again. A second install runs where make
% cannot be found, as on a machine with only octave and liboctave-dev.
addpath(getenv('TVPROX_TEST_DIR'));
tarball = getenv('TVPROX_PACKAGE');
moduleDir = getenv('TVPROX_MODULE_DIR');
modules = strsplit(getenv('TVPROX_MODULES'), ',');
version = getenv('TVPROX_VERSION');

userLists = {pkg('local_list'), pkg('global_list')};
userBefore = cellfun(@file_state, userLists, 'UniformOutput', false);

% The calls compared with the make build: converging with the console on,
% and running to the limit.
calls = struct('module', {}, 'y', {}, 'args', {});
for m = {'planarprox', 'planarproxpar'}
  calls(end + 1) = struct('module', m{1}, 'y', phantom2d(23, 17, 0.1, 31), 'args', {{0.1, 1.2, 40, [1e-4 1e-4], 1}});
  calls(end + 1) = struct('module', m{1}, 'y', phantom2d(40, 9, 0.2, 32), 'args', {{0.15, 1, 12, [0 0], 0}});
end
calls(end + 1) = struct('module', 'volumeproxpar', 'y', phantom3d(9, 7, 5, 0.1, 33), 'args', {{0.1, 1.2, 40, [1e-4 1e-4], 1}});
calls(end + 1) = struct('module', 'volumeproxpar', 'y', phantom3d(4, 11, 6, 0.2, 34), 'args', {{0.15, 1, 12, [0 0], 0}});
% The front-end's module: a weight per axis on one image, and a stack of frames.
calls(end + 1) = struct('module', 'tvdenoise_mex', 'y', phantom2d(23, 17, 0.1, 35), ...
                        'args', {{[0.1 0.05], struct('rho', 1.2, 'maxIter', 40, 'verbose', 1, 'threads', 1)}});
calls(end + 1) = struct('module', 'tvdenoise_mex', 'y', phantom3d(6, 5, 4, 0.1, 36), ...
                        'args', {{[0.1 0.05], struct('rho', 1.2, 'maxIter', 200, 'frames', 3, 'threads', 2)}});
tvtest('every module of sources.txt is called', all(ismember(modules, {calls.module})));

addpath(moduleDir);
tvtest('the make build''s modules are called', strcmp(fileparts(which(modules{1})), moduleDir));
expected = run_calls(calls);
rmpath(moduleDir);

work = tempname();
mkdir(work);
old = cd(work);
userPath = getenv('PATH');
unwind_protect
  pkg('local_list', fullfile(work, 'octave_packages'));
  pkg('global_list', fullfile(work, 'octave_global_packages'));
  % A PATH with every program of the user's but make.
  noMake = fullfile(work, 'bin-without-make');
  mkdir(noMake);
  system(sprintf(['for d in $(echo "$PATH" | tr : " "); do ln -s "$d"/* "%s" 2>/dev/null; done; ', ...
                  'rm -f "%s/make" "%s/gmake"'], noMake, noMake, noMake));

  for round = {'with make', 'without make'}
    % A prefix of each round's own: Octave keeps a module it has loaded
    % until its path changes.
    prefix = fullfile(work, strrep(round{1}, ' ', '-'));
    pkg('prefix', fullfile(prefix, 'share'), fullfile(prefix, 'lib'));
    if strcmp(round{1}, 'without make')
      setenv('PATH', noMake);
      tvtest('the second round cannot find make', system('command -v make >/dev/null 2>&1') ~= 0);
    end
    % -local: a root user would otherwise install into the global list.
    pkg('install', '-local', tarball);
    setenv('PATH', userPath);
    installed = pkg('list');
    tvtest([round{1} ': pkg install lists tvprox'], numel(installed) == 1 && strcmp(installed{1}.name, 'tvprox'));
    desc = installed{1};
    tvtest([round{1} ': the installed version is VERSION'], strcmp(desc.version, version), desc.version);
    % No home page yet: DESCRIPTION carries no Url rather than a placeholder.
    tvtest([round{1} ': DESCRIPTION has Categories and no Url'], isfield(desc, 'categories') && ~isfield(desc, 'url'));
    described = regexp(desc.description, '(\w+): ', 'tokens');
    described = [described{:}];
    % tvdenoise_mex is tvdenoise's own module, not a function of the package's list.
    functions = [{'tvdenoise'}, modules(cellfun('isempty', regexp(modules, '_mex$')))];
    tvtest([round{1} ': DESCRIPTION names every function'], all(ismember(functions, described)), desc.description);
    % The examples, in the installed package's doc folder.
    shipped = dir(fullfile(desc.dir, 'doc', 'examples'));
    shipped = sort({shipped(~[shipped.isdir]).name});
    sourceExamples = dir(fullfile(fileparts(fileparts(getenv('TVPROX_TEST_DIR'))), 'examples'));
    sourceExamples = sort({sourceExamples(~[sourceExamples.isdir]).name});
    tvtest([round{1} ': the examples are installed in doc/examples'], ~isempty(sourceExamples) && all(ismember(sourceExamples, shipped)), ...
           strjoin(shipped, ' '));
    tvtest([round{1} ': the README is installed in doc'], exist(fullfile(desc.dir, 'doc', 'README.md'), 'file') == 2);

    pkg('load', 'tvprox');
    for i = 1:numel(modules)
      where = which(modules{i});
      tvtest(sprintf('%s: %s is the installed module', round{1}, modules{i}), ...
             strncmp(where, prefix, numel(prefix)) && ~isempty(regexp(where, '\.mex$', 'once')), where);
    end
    contents = fileread(fullfile(desc.dir, 'Contents.m'));
    tvtest([round{1} ': Contents.m carries the version'], ~isempty(strfind(contents, ['% Version ' version])));
    tvtest([round{1} ': DESCRIPTION lists no internal module'], isempty(strfind(desc.description, 'tvdenoise_mex')), ...
           desc.description);
    helpText = evalc('help tvprox');
    tvtest([round{1} ': help tvprox lists the functions'], ~isempty(strfind(helpText, 'tvdenoise')) ...
           && ~isempty(strfind(helpText, 'volumeproxpar')) && ~isempty(strfind(helpText, ['Version ' version])), helpText);
    described = '';
    try
      described = evalc('pkg(''describe'', ''tvprox'')');
    catch err
      described = err.message;
    end
    tvtest([round{1} ': pkg describe tvprox'], ~isempty(strfind(described, 'Package name:')) ...
           && ~isempty(strfind(described, 'tvprox')), described);
    helpText = evalc('help planarprox');
    tvtest([round{1} ': help planarprox prints the installed help'], ...
           ~isempty(strfind(helpText, 'PLANARPROX(Y, LAMBDA, RHO, MAXITER')));
    results = run_calls(calls);
    for i = 1:numel(calls)
      label = sprintf('%s: %s, call %d', round{1}, calls(i).module, i);
      tvtest([label ': the same result as the make build'], ...
             same_bits(results{i, 2}, expected{i, 2}) && isequaln(results{i, 3}, expected{i, 3}));
      tvtest([label ': the same console lines'], strcmp(results{i, 1}, expected{i, 1}));
    end

    if strcmp(round{1}, 'with make')
      % The self-tests of the installed copy: pkg test (which writes its log
      % to the current folder), then test on each function.
      printed = evalc('pkg(''test'', ''tvprox'')');
      passes = regexp(printed, 'PASS\s+(\d+)', 'tokens', 'once');
      fails = regexp(printed, 'FAIL\s+(\d+)', 'tokens', 'once');
      fprintf('pkg test tvprox: PASS %s, FAIL %s\n', char(passes), char(fails));
      tvtest('pkg test tvprox passes', ~isempty(passes) && str2double(passes{1}) >= 3 * numel(modules) ...
             && ~isempty(fails) && str2double(fails{1}) == 0, printed);
      pkg('load', 'tvprox');
      for i = 1:numel(modules)
        [passed, total] = test(modules{i}, 'quiet', stdout);
        tvtest(sprintf('test %s on the installed copy (%d of %d)', modules{i}, passed, total), ...
               total >= 3 && passed == total);
      end
      % run() of an installed example changes to its own folder, inside the
      % package: the picture goes to tempdir, never into the package.
      demoEnv = getenv('TVPROX_DEMO_DIR');
      unsetenv('TVPROX_DEMO_DIR');
      examplesDir = fullfile(desc.dir, 'doc', 'examples');
      target = fullfile(tempdir, 'tvprox-demo', 'planarprox_demo.png');
      if exist(target, 'file'), delete(target); end
      evalc('run(fullfile(examplesDir, ''demo_planarprox.m''))');
      if ~isempty(demoEnv), setenv('TVPROX_DEMO_DIR', demoEnv); end
      [~, written] = system(sprintf('find "%s" -name "*.png"', desc.dir));
      tvtest('run() of an installed example writes nothing into the package', isempty(strtrim(written)), written);
      tvtest('run() of an installed example writes its picture to tempdir', exist(target, 'file') == 2, target);
    end

    pkg('unload', 'tvprox');
    pkg('uninstall', '-local', 'tvprox');
    tvtest([round{1} ': pkg uninstall removes it'], isempty(pkg('list')));
    tvtest([round{1} ': pkg uninstall removes its files'], ...
           ~exist(fullfile(prefix, 'share', ['tvprox-' version]), 'dir') ...
           && ~exist(fullfile(prefix, 'lib', ['tvprox-' version]), 'dir'));
  end
unwind_protect_cleanup
  setenv('PATH', userPath);
  cd(old);
  confirm_recursive_rmdir(false);
  rmdir(work, 's');
end_unwind_protect

userAfter = cellfun(@file_state, userLists, 'UniformOutput', false);
tvtest('the user''s package lists are unchanged', isequal(userBefore, userAfter));
tvtest_summary();
