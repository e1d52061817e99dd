function outdir = build_modules(outdir)
%BUILD_MODULES  Compiles the denoising modules inside MATLAB or GNU Octave.
%
%   BUILD_MODULES builds planarprox, planarproxpar, volumeproxpar and
%   tvdenoise_mex from the sources beside this file into build/octave
%   (Octave) or build/matlab (MATLAB) under this folder, copies their help
%   files and tvdenoise.m there, and prints the folder to add to the path.
%   BUILD_MODULES(OUTDIR) builds into OUTDIR.
%
%   The compiler flags come from numeric-flags.txt, the same file the CMake
%   build reads: results are reproducible to the bit only when the compiler
%   neither fuses multiply-adds (-ffp-contract=off) nor reassociates.
%
%   See also TVDENOISE, PLANARPROX, PLANARPROXPAR, VOLUMEPROXPAR.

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

kernel = {'kernel/tvProx1d.cpp', 'common/console.cpp'};
gateway = {'common/mexArgs.cpp', 'common/gateway.cpp', 'common/hostConsole.cpp'};
serial2d = {'planarprox/denoise2d.cpp', 'planarprox/converged2d.cpp'};
parallel2d = {'planarproxpar/denoise2dParallel.cpp', 'planarproxpar/converged2dParallel.cpp'};
parallel3d = {'volumeproxpar/denoise3dParallel.cpp', 'volumeproxpar/converged3dParallel.cpp'};
% name, uses OpenMP, sources, the .m files installed beside it
modules = {
  'planarprox', false, [kernel, serial2d, gateway, {'planarprox/planarprox_mex.cpp'}], {'planarprox/planarprox.m'}
  'planarproxpar', true, [kernel, parallel2d, gateway, {'planarproxpar/planarproxpar_mex.cpp'}], ...
                   {'planarproxpar/planarproxpar.m'}
  'volumeproxpar', true, [kernel, parallel3d, gateway, {'volumeproxpar/volumeproxpar_mex.cpp'}], ...
                   {'volumeproxpar/volumeproxpar.m'}
  'tvdenoise_mex', true, [kernel, serial2d, parallel2d, parallel3d, {'tvdenoise/denoiseFrames.cpp'}, ...
                          gateway, {'tvdenoise/tvdenoise_mex.cpp'}], ...
                   {'tvdenoise/tvdenoise.m', 'tvdenoise/tvdenoise_mex.m'}
};

for i = 1:size(modules, 1)
  name = modules{i, 1};
  openmp = modules{i, 2};
  sources = cellfun(@(s) fullfile(root, s), modules{i, 3}, 'UniformOutput', false);
  fprintf('building %s\n', name);
  if isOctave
    buildOctave(root, outdir, name, openmp, sources, flags);
  else
    buildMatlab(root, outdir, name, openmp, sources, flags);
  end
  for m = modules{i, 4}
    copyfile(fullfile(root, m{1}), outdir);
  end
end
copyfile(fullfile(root, 'Contents.m'), outdir);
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
