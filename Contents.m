% Anisotropic total-variation denoising of images and volumes.
%
% Denoisers
%   planarprox    - 2-D images, single thread.
%   planarproxpar - 2-D images, all cores (OpenMP); the same results as planarprox.
%   volumeproxpar - 3-D volumes, all cores (OpenMP).
%
% Building
%   build_modules - compile the modules inside MATLAB or Octave.
