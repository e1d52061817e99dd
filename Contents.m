% Anisotropic total-variation denoising of images and volumes.
%
% Denoising
%   tvdenoise     - images, volumes and stacks of them, options by name, a weight per axis.
%
% The modules behind it, the exact low-level interface (six positional inputs)
%   planarprox    - 2-D images, single thread.
%   planarproxpar - 2-D images, all cores (OpenMP); the same results as planarprox.
%   volumeproxpar - 3-D volumes, all cores (OpenMP).
%
% Building
%   build_modules - compile the modules inside MATLAB or Octave.
