% Denoises one generated image with planarprox and with planarproxpar: prints
% both times, the iteration counts, the team size and whether the two images
% agree bit for bit, and writes noisy | planarprox | planarproxpar side by
% side to build/demo/. OMP_NUM_THREADS limits the team of planarproxpar.
%
% Runs in MATLAB and GNU Octave. Needs the planarprox and planarproxpar
% modules on the path: the installed Octave package (pkg load tvprox), or a
% build in the project folder with "make" (Octave) or build_modules (MATLAB or
% Octave), whose folder use_modules adds. Writes its picture to build/demo/
% under the project folder.
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(here);
use_modules('planarprox', 'planarproxpar');
outDir = fullfile(root, 'build', 'demo');
if ~exist(outDir, 'dir'), mkdir(outDir); end

% Large enough for the threads to matter.
M = 1024; N = 1024;
clean = phantom_image(M, N);
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; maxIter = 500; tol = [1e-4 1e-4];
% rho: min(4, max(0.5, 5*lambda/delta)) with delta = median(abs(diff(noisy(:)))),
% the README's rule (4 here, where lambda is above the noise level).
rho = min(4, max(0.5, 5 * lambda / median(abs(diff(noisy(:))))));
tic;
[serial, iterSerial] = planarprox(noisy, lambda, rho, maxIter, tol, 0);
timeSerial = toc;
tic;
[par, iterPar] = planarproxpar(noisy, lambda, rho, maxIter, tol, 0);
timePar = toc;

psnr = @(x) 10 * log10(1 / mean((x(:) - clean(:)).^2));
same = isequal(typecast(serial(:), 'uint64'), typecast(par(:), 'uint64'));
fprintf('%d x %d image, lambda %g, rho %g, PSNR noisy %.2f dB\n', M, N, lambda, rho, psnr(noisy));
fprintf('planarprox:    %d iterations, PSNR %.2f dB, time %.3f s\n', iterSerial, psnr(serial), timeSerial);
if exist('OCTAVE_VERSION', 'builtin')
  team = sprintf('%d threads', nproc('overridable'));
elseif ~isempty(getenv('OMP_NUM_THREADS'))
  team = [getenv('OMP_NUM_THREADS') ' threads'];
else
  team = 'the OpenMP default team';
end
fprintf('planarproxpar: %d iterations, PSNR %.2f dB, time %.3f s on %s\n', ...
        iterPar, psnr(par), timePar, team);
fprintf('speed-up: %.2f, images bit-identical: %s\n', timeSerial / timePar, mat2str(same));

clip = @(x) min(max(x, 0), 1);
gap = ones(M, 8);
picture = [clip(noisy), gap, clip(serial), gap, clip(par)];
file = fullfile(outDir, 'planarproxpar_demo.png');
imwrite(picture, file);
fprintf('wrote %s\n', file);
