function outdir = build_modules(outdir)
%BUILD_MODULES  Compiles the denoising modules inside MATLAB or GNU Octave.
%
%   BUILD_MODULES builds every module that sources.txt lists (planarprox,
%   planarproxpar, volumeproxpar and tvdenoise_mex, the compiled half of
%   tvdenoise) from the sources beside this file into build/octave (Octave)
%   or build/matlab (MATLAB) under this folder, copies their help files and
%   the m-files of sources.txt (tvdenoise.m, Contents.m) there, and prints
%   the folder to add to the path. BUILD_MODULES(OUTDIR) builds into OUTDIR.
%
%   BUILD_MODULES('--lists') builds nothing: it prints each module with the
%   source files it compiles, the m-files and the compiler flags.
%
%   The modules and their source files come from sources.txt, the compiler
%   flags from numeric-flags.txt: the same files, read by the same rule, as
%   the CMake build, the Octave package and the Python package (setup.py).
%   A malformed line raises build_modules:sources or build_modules:flags
%   before anything is built. Results are reproducible to the bit only when
%   the compiler neither fuses multiply-adds (-ffp-contract=off) nor
%   reassociates: a flag that lets it (-ffast-math, -Ofast,
%   -fassociative-math, -funsafe-math-optimizations, -freciprocal-math,
%   -ffp-contract=fast or =on), in numeric-flags.txt or in CFLAGS, CXXFLAGS
%   or CPPFLAGS of the environment, raises build_modules:flags.
%
%   See also TVDENOISE, PLANARPROX, PLANARPROXPAR, VOLUMEPROXPAR.

root = fileparts(mfilename('fullpath'));
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
% The lists first: a malformed line stops the build before anything is made.
[modules, mfiles] = readSources(root);
flags = readFlags(root);
if nargin >= 1 && ischar(outdir) && strcmp(outdir, '--lists')
  printLists(modules, mfiles, flags);
  outdir = '';
  return;
end
flags = strjoin(flags, ' ');
if nargin < 1 || isempty(outdir)
  if isOctave, host = 'octave'; else, host = 'matlab'; end
  outdir = fullfile(root, 'build', host);
end
if ~exist(outdir, 'dir'), mkdir(outdir); end

for i = 1:numel(modules)
  name = modules(i).name;
  sources = cellfun(@(s) fullfile(root, s), modules(i).sources, 'UniformOutput', false);
  fprintf('building %s\n', name);
  if isOctave
    buildOctave(root, outdir, name, modules(i).openmp, sources, flags);
  else
    buildMatlab(root, outdir, name, modules(i).openmp, sources, flags);
  end
  copyfile(fullfile(root, modules(i).help), outdir);
end
for i = 1:numel(mfiles)
  copyfile(fullfile(root, mfiles{i}), outdir);
end
fprintf('modules built in %s\nadd it to the path with: addpath(''%s'')\n', outdir, outdir);
end

function buildOctave(root, outdir, name, openmp, sources, flags)
  % mkoctfile takes its compiler flags from CXXFLAGS, replacing its defaults.
  old = getenv('CXXFLAGS');
  setenv('CXXFLAGS', ['-std=c++17 ' flags]);
  args = {'--mex', ['-I' root], '-o', fullfile(outdir, [name '.mex'])};
  % Not last: mkoctfile takes the word after -fopenmp along with it, which
  % would swallow the first source file.
  if openmp, args = [{'-fopenmp'}, args]; end
  try
    [output, status] = mkoctfile(args{:}, sources{:});
  catch err
    setenv('CXXFLAGS', old);
    rethrow(err);
  end
  setenv('CXXFLAGS', old);
  if status ~= 0
    error('build_modules:compile', 'mkoctfile failed for %s:\n%s', name, output);
  end
end

function buildMatlab(root, outdir, name, openmp, sources, flags)
  if ispc
    % Microsoft compiler: strict floating point forbids contraction.
    compile = 'COMPFLAGS=$COMPFLAGS /std:c++17 /O2 /fp:strict';
    if openmp, compile = [compile ' /openmp']; end
    args = {compile};
  else
    omp = '';
    if openmp, omp = ' -fopenmp'; end
    args = {['CXXFLAGS=$CXXFLAGS -std=c++17 ' flags omp], ['LDFLAGS=$LDFLAGS' omp]};
  end
  % libut: utIsInterruptPending, through which a run notices Ctrl-C.
  mex('-R2017b', args{:}, ['-I' root], '-outdir', outdir, '-output', name, sources{:}, '-lut');
end

function [modules, mfiles] = readSources(root)
  % sources.txt read by the rule in its header, as CMake and setup.py read
  % it: the modules, each with every source file it compiles, and the
  % m-files installed beside them. Any malformed line is an error naming it.
  lines = regexp(fileread(fullfile(root, 'sources.txt')), '\r?\n', 'split');
  names = {};          % libraries and groups defined so far
  kinds = {};          % ... which of the two each is
  files = {};          % ... the files each stands for
  openmps = [];        % ... and whether it needs OpenMP
  taken = {};          % every name defined so far
  modules = struct('name', {}, 'sources', {}, 'openmp', {}, 'help', {});
  mfiles = {};
  for n = 1:numel(lines)
    line = strtrim(regexprep(lines{n}, '#.*', ''));
    if isempty(line), continue; end
    where = sprintf('sources.txt:%d', n);
    colon = find(line == ':', 1);
    if isempty(colon)
      listError('sources', '%s: expected "<kind> <name>: <part> ..."', where);
    end
    head = words(line(1:colon - 1));
    parts = words(line(colon + 1:end));
    if isempty(head), kind = ''; else, kind = head{1}; end
    if strcmp(kind, 'mfiles')
      if numel(head) > 1
        listError('sources', '%s: mfiles takes no name', where);
      end
      if isempty(parts)
        listError('sources', '%s: mfiles lists no file', where);
      end
      for p = 1:numel(parts)
        if isempty(regexp(parts{p}, '\.m$', 'once'))
          listError('sources', '%s: %s is not a .m file', where, parts{p});
        end
        if ~exist(fullfile(root, parts{p}), 'file')
          listError('sources', '%s: no file %s', where, parts{p});
        end
      end
      mfiles = [mfiles, parts]; %#ok<AGROW>
      continue;
    end
    if ~any(strcmp(kind, {'library', 'group', 'module', 'extension'}))
      listError('sources', '%s: unknown kind "%s" (library, group, module, extension or mfiles)', where, kind);
    end
    if numel(head) < 2, name = ''; else, name = head{2}; end
    if isempty(regexp(name, '^[A-Za-z_][A-Za-z0-9_]*$', 'once'))
      listError('sources', '%s: %s needs a name of letters, digits and _', where, kind);
    end
    if any(strcmp(taken, name))
      listError('sources', '%s: %s is defined twice', where, name);
    end
    taken{end + 1} = name; %#ok<AGROW>
    openmp = false;
    for o = 3:numel(head)
      if ~strcmp(head{o}, 'openmp')
        listError('sources', '%s: unknown option "%s" (openmp)', where, head{o});
      end
      openmp = true;
    end
    if isempty(parts)
      listError('sources', '%s: %s %s lists no part', where, kind, name);
    end
    flat = {};
    own = {};
    for p = 1:numel(parts)
      k = find(strcmp(names, parts{p}), 1);
      if ~isempty(k)
        flat = [flat, files{k}]; %#ok<AGROW>
        openmp = openmp || openmps(k);
        if ~strcmp(kinds{k}, 'library'), own = [own, files{k}]; end %#ok<AGROW>
      elseif ~isempty(regexp(parts{p}, '\.(cpp|cc|c)$', 'once'))
        if ~exist(fullfile(root, parts{p}), 'file')
          listError('sources', '%s: no file %s', where, parts{p});
        end
        flat = [flat, parts(p)]; %#ok<AGROW>
        own = [own, parts(p)]; %#ok<AGROW>
      else
        listError('sources', '%s: %s is neither a source file nor a name defined above', where, parts{p});
      end
    end
    flat = firstOccurrences(flat);
    own = firstOccurrences(own);
    switch kind
      case 'module'
        if isempty(own)
          listError('sources', '%s: module %s has no source file of its own (its gateway)', where, name);
        end
        helpFile = [fileparts(own{end}) '/' name '.m'];
        if ~exist(fullfile(root, helpFile), 'file')
          listError('sources', '%s: module %s has no help file %s', where, name, helpFile);
        end
        modules(end + 1) = struct('name', name, 'sources', {flat}, 'openmp', openmp, 'help', helpFile); %#ok<AGROW>
      case 'extension'
        % The Python package's; setup.py builds it.
      otherwise
        names{end + 1} = name; %#ok<AGROW>
        kinds{end + 1} = kind; %#ok<AGROW>
        files{end + 1} = flat; %#ok<AGROW>
        openmps(end + 1) = openmp; %#ok<AGROW>
    end
  end
  if isempty(modules)
    listError('sources', 'sources.txt lists no module');
  end
end

function flags = readFlags(root)
  % numeric-flags.txt read by the rule CMake and setup.py apply: text after
  % # is a comment, every other word a flag beginning with -; it must hold
  % -ffp-contract=off, and no flag that reassociates may appear there or in
  % the flags the compiler inherits from the environment.
  text = regexprep(fileread(fullfile(root, 'numeric-flags.txt')), '#[^\n]*', '');
  flags = words(text);
  for i = 1:numel(flags)
    if flags{i}(1) ~= '-'
      listError('flags', 'numeric-flags.txt: "%s" is not a flag (flags begin with -)', flags{i});
    end
  end
  if ~any(strcmp(flags, '-ffp-contract=off'))
    listError('flags', 'numeric-flags.txt must contain -ffp-contract=off');
  end
  % The same list as cmake/tvproxLists.cmake and setup.py (the test
  % build_lists holds all three to it).
  refused = {'-ffast-math', '-Ofast', '-fassociative-math', '-funsafe-math-optimizations', ...
             '-freciprocal-math', '-ffp-contract=fast', '-ffp-contract=on'};
  inherited = [flags, words(getenv('CFLAGS')), words(getenv('CXXFLAGS')), words(getenv('CPPFLAGS'))];
  bad = inherited(ismember(inherited, refused));
  if ~isempty(bad)
    listError('flags', 'refusing a flag that reassociates floating point: %s', bad{1});
  end
end

function printLists(modules, mfiles, flags)
  % What this reader made of the lists, in the form every reader prints for
  % the test build_lists.
  for i = 1:numel(modules)
    omp = '';
    if modules(i).openmp, omp = ' openmp'; end
    fprintf('module %s%s: %s\n', modules(i).name, omp, strjoin(modules(i).sources, ' '));
  end
  fprintf('mfiles: %s\n', strjoin(mfiles, ' '));
  fprintf('flags: %s\n', strjoin(flags, ' '));
end

function listError(what, varargin)
  error(['build_modules:' what], varargin{:});
end

function w = words(text)
  w = regexp(strtrim(text), '\s+', 'split');
  w = w(~cellfun('isempty', w));
end

function out = firstOccurrences(list)
  out = {};
  for i = 1:numel(list)
    if ~any(strcmp(out, list{i})), out{end + 1} = list{i}; end %#ok<AGROW>
  end
end
