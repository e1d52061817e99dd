% tvprox: anisotropic total-variation denoising of images and volumes.
% Version 2.0.0
%
% Denoising
%   tvdenoise     - images, volumes and stacks of them, options by name, a weight per axis.
%
% The modules behind it, the exact low-level interface (six positional inputs)
%   planarprox    - 2-D images, single thread.
%   planarproxpar - 2-D images, all cores (OpenMP); the same results as planarprox.
%   volumeproxpar - 3-D volumes, all cores (OpenMP).
%
% Building from the source folder
%   build_modules - compile the modules inside MATLAB or Octave.
%
% Each function's help ends in self-tests that GNU Octave runs with
% "test planarprox" (or "pkg test tvprox" for the installed package).
%
% Released under the BSD 3-Clause licence; see LICENSE (COPYING in the package).
