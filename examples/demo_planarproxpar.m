% Denoises one generated image with planarprox and with planarproxpar: prints
% both times, the iteration counts, the team size and whether the two images
% agree bit for bit, and writes noisy | planarprox | planarproxpar side by
% side to build/demo/. OMP_NUM_THREADS limits the team of planarproxpar.
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(here);
addpath(fullfile(root, 'build', 'octave'));
outDir = fullfile(root, 'build', 'demo');
if ~exist(outDir, 'dir'), mkdir(outDir); end

% Large enough for the threads to matter.
M = 1024; N = 1024;
clean = phantom_image(M, N);
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; rho = 1; maxIter = 500; tol = [1e-4 1e-4];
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
fprintf('planarproxpar: %d iterations, PSNR %.2f dB, time %.3f s on %d threads\n', ...
        iterPar, psnr(par), timePar, nproc('overridable'));
fprintf('speed-up: %.2f, images bit-identical: %s\n', timeSerial / timePar, mat2str(same));

clip = @(x) min(max(x, 0), 1);
gap = ones(M, 8);
picture = [clip(noisy), gap, clip(serial), gap, clip(par)];
file = fullfile(outDir, 'planarproxpar_demo.png');
imwrite(picture, file);
fprintf('wrote %s\n', file);
