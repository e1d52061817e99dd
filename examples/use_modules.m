function use_modules(varargin)
%USE_MODULES  Makes the compiled modules NAME, ... callable for the examples.
%   USE_MODULES('planarprox', 'planarproxpar') does nothing when the modules
%   are on the path already (the installed Octave package after
%   "pkg load tvprox", or a folder the user added); otherwise it adds the
%   folder that make and build_modules build into for the running host:
%   build/octave in GNU Octave, build/matlab in MATLAB.
if exist('OCTAVE_VERSION', 'builtin') ~= 0, host = 'octave'; else, host = 'matlab'; end
root = fileparts(fileparts(mfilename('fullpath')));
built = fullfile(root, 'build', host);
for i = 1:numel(varargin)
  % 3: a MEX file (the help file beside it alone gives 2).
  if exist(varargin{i}, 'file') ~= 3 && exist(built, 'dir')
    addpath(built);
  end
  if exist(varargin{i}, 'file') ~= 3
    error('use_modules:missing', ['The compiled %s module is not on the path. Build it in %s ', ...
          'with "make" (Octave) or build_modules (MATLAB or Octave), or install the Octave ', ...
          'package (pkg install -local build/dist/tvprox-<version>.tar.gz, then pkg load tvprox).'], varargin{i}, root);
  end
end
end
