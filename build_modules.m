function outdir = build_modules(outdir)
%BUILD_MODULES  Compiles the denoising modules inside MATLAB or GNU Octave.
%
%   BUILD_MODULES builds planarprox, planarproxpar and volumeproxpar from
%   the sources beside this file into build/octave (Octave) or build/matlab
%   (MATLAB) under this folder, copies their help files there, and prints the
%   folder to add to the path. BUILD_MODULES(OUTDIR) builds into OUTDIR.
%
%   The modules and their source files come from sources.txt, the compiler
%   flags from numeric-flags.txt: the same files the CMake build and the
%   Octave package read. Results are reproducible to the bit only when the
%   compiler neither fuses multiply-adds (-ffp-contract=off) nor reassociates.
%
%   See also PLANARPROX, PLANARPROXPAR, VOLUMEPROXPAR.

root = fileparts(mfilename('fullpath'));
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if nargin < 1 || isempty(outdir)
  if isOctave, host = 'octave'; else, host = 'matlab'; end
  outdir = fullfile(root, 'build', host);
end
if ~exist(outdir, 'dir'), mkdir(outdir); end

flags = strtrim(regexprep(fileread(fullfile(root, 'numeric-flags.txt')), '#[^\n]*', ''));
flags = regexprep(flags, '\s+', ' ');
if isempty(strfind(flags, '-ffp-contract=off'))
  error('build_modules:flags', 'numeric-flags.txt must contain -ffp-contract=off');
end

[modules, mfiles] = readSources(root);
for i = 1:numel(modules)
  name = modules(i).name;
  sources = cellfun(@(s) fullfile(root, s), modules(i).sources, 'UniformOutput', false);
  fprintf('building %s\n', name);
  if isOctave
    buildOctave(root, outdir, name, modules(i).openmp, sources, flags);
  else
    buildMatlab(root, outdir, name, modules(i).openmp, sources, flags);
  end
  % The help file is <name>.m beside the module's gateway, its last source.
  copyfile(fullfile(fileparts(sources{end}), [name '.m']), outdir);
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
  % The modules of sources.txt (its header explains the format), each with
  % every source file it compiles, and the m-files installed beside them.
  listFile = fullfile(root, 'sources.txt');
  lines = regexp(fileread(listFile), '\r?\n', 'split');
  names = {};          % libraries and groups defined so far
  files = {};          % ... the files each stands for
  openmps = [];        % ... and whether it needs OpenMP
  modules = struct('name', {}, 'sources', {}, 'openmp', {});
  mfiles = {};
  for n = 1:numel(lines)
    line = strtrim(regexprep(lines{n}, '#.*', ''));
    if isempty(line), continue; end
    colon = find(line == ':', 1);
    if isempty(colon)
      error('build_modules:sources', 'sources.txt:%d: expected "<kind> <name>: <part> ..."', n);
    end
    head = words(line(1:colon - 1));
    parts = words(line(colon + 1:end));
    if isempty(head)
      error('build_modules:sources', 'sources.txt:%d: no kind before the colon', n);
    end
    kind = head{1};
    if strcmp(kind, 'mfiles')
      mfiles = [mfiles, parts]; %#ok<AGROW>
      continue;
    end
    if ~any(strcmp(kind, {'library', 'group', 'module'})) || numel(head) < 2
      error('build_modules:sources', 'sources.txt:%d: expected "<kind> <name>:" with kind library, group, module or mfiles', n);
    end
    openmp = any(strcmp(head(3:end), 'openmp'));
    flat = {};
    for p = 1:numel(parts)
      k = find(strcmp(names, parts{p}), 1);
      if ~isempty(k)
        flat = [flat, files{k}]; %#ok<AGROW>
        openmp = openmp || openmps(k);
      elseif exist(fullfile(root, parts{p}), 'file')
        flat = [flat, parts(p)]; %#ok<AGROW>
      else
        error('build_modules:sources', 'sources.txt:%d: %s is neither a file nor a name defined above', n, parts{p});
      end
    end
    flat = firstOccurrences(flat);
    if strcmp(kind, 'module')
      modules(end + 1) = struct('name', head{2}, 'sources', {flat}, 'openmp', openmp); %#ok<AGROW>
    else
      names{end + 1} = head{2}; %#ok<AGROW>
      files{end + 1} = flat; %#ok<AGROW>
      openmps(end + 1) = openmp; %#ok<AGROW>
    end
  end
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
