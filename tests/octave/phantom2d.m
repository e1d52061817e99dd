function y = phantom2d(M, N, sigma, seed)
  % The C++ tests' image (tvref::phantom: two rectangles on a background
  % plus Gaussian noise of standard deviation sigma, from seed), written by
  % the reference_solve tool, so that every front-end's tests denoise the
  % same data.
  y = reshape(tool_phantom(sprintf('%d %d %.17g %d', M, N, sigma, seed)), M, N);
end
